"""Schema validation for Python annotations, compiled once into an immutable validator."""

from quillmar._quillmar import *  # noqa: F401,F403

# Imported by name so that type checkers take the stub's list for the star
# import's names; copied so the package's list is its own.
from quillmar._quillmar import __all__ as __all__

__all__ = list(__all__)


# The version comes from the installed metadata, so it is the one that was built. It is read on
# first use: importing importlib.metadata takes many times longer than the rest of the package.
def __getattr__(name):
    if name == "__version__":
        from importlib.metadata import version

        global __version__
        __version__ = version("quillmar")
        return __version__
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
