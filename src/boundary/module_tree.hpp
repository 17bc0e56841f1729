// Making function objects and attaching objects to modules.
#pragma once

#include "boundary/pending_error.hpp"
#include "boundary/py_ref.hpp"

#include <Python.h>
#include <string_view>

namespace kiv {

// Static description of one function, read when a function object is made.
// Texts may end in one NUL byte, which is then used in place.
struct FunctionRecord {
    std::string_view name;
    PyCFunction handler;
    int flags;
    std::string_view doc;
};

// A new function object bound to `module` (its __self__, with the module's
// name as __module__). Its method definition is a heap copy of the record
// that is never released. On a free-threaded interpreter its references are
// counted as those of the interpreter's own functions (defer_refcount).
Result<Ref> make_function(const FunctionRecord& record, PyObject* module);

// Adds `function` to `module` under the function's own __name__.
PendingError register_function(PyObject* module, PyObject* function);

// Appends `name` to the module's __all__ (made when missing), then sets the
// attribute. A failure to set it leaves the name in __all__.
PendingError add_to_module(PyObject* module, PyObject* name, PyObject* value);

} // namespace kiv
