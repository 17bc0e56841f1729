# The extension is a single top-level module, so its types ship as stub-only
# packages next to it; a "-stubs" directory cannot be imported by mistake.
from . import homology as submodule

__all__ = ["submodule"]
