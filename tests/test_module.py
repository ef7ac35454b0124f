import importlib.metadata
import pathlib
import tomllib

import quillmar
import quillmar._quillmar as qm


def test_module_imports_with_docstring():
    assert qm.__doc__.startswith("quillmar._quillmar")


# The version shown is the one pip recorded for this build, which is the project's own.
def test_version_is_the_installed_metadata_of_this_project():
    project = tomllib.loads((pathlib.Path(__file__).parent.parent / "pyproject.toml").read_text())["project"]
    assert quillmar.__version__ == importlib.metadata.version("quillmar") == project["version"]
