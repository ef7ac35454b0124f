"""Schema validation for Python annotations, compiled once into an immutable validator."""

from quillmar._quillmar import *
from quillmar._quillmar import __all__ as __all__

__version__: str
