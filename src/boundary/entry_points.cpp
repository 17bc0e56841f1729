// The two exported entry points and their module records.
#include "boundary/call_guard.hpp"
#include "boundary/fixed_texts.hpp"
#include "boundary/host_version.hpp"
#include "boundary/module_tree.hpp"
#include "boundary/pending_error.hpp"
#include "boundary/process_once.hpp"
#include "boundary/py_str.hpp"
#include "homology/betti_numbers.hpp"

#include <Python.h>
#include <atomic>
#include <mutex>
#include <string>

namespace kiv {
namespace {

struct ModuleRecord {
    PendingError (*initialiser)(PyObject* module);
    // The interpreter writes into the definition, so it stays mutable.
    PyModuleDef definition;
    std::atomic<bool> initialised;
    // The interpreter fills in a definition the first time it creates a
    // module from it; two threads loading the same name must not both do so.
    HostMutex creating;
};

constexpr PyModuleDef module_definition(const char* name) {
    return PyModuleDef{
        PyModuleDef_HEAD_INIT, name, "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Declares that `module` runs without the GIL, which a free-threaded
// interpreter would otherwise turn on for the whole process on import.
PendingError declare_free_threaded([[maybe_unused]] PyObject* module) {
#ifdef Py_GIL_DISABLED
    if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
        return PendingError::from_failure();
    }
#endif
    return {};
}

// Gives `module` the doc `doc` (None when null) where the interpreter does
// not take it from the module's definition.
PendingError settle_doc([[maybe_unused]] PyObject* module, [[maybe_unused]] const char* doc) {
    if constexpr (!host::module_doc_from_definition) {
        const Ref text = doc == nullptr ? Ref::borrow(Py_None) : Ref(PyUnicode_FromString(doc));
        if (!text || PyObject_SetAttr(module, new_str("__doc__").get(), text.get()) < 0) {
            return PendingError::from_failure();
        }
    }
    return {};
}

// Fills `top` with the submodule kiv.homology and registers it in sys.modules.
PendingError initialise_kiv(PyObject* top) {
    const Ref sub(PyModule_New("kiv.homology"));
    if (!sub) {
        return PendingError::from_failure();
    }
    if (PendingError error = declare_free_threaded(sub.get())) {
        return error;
    }
    if (PendingError error = settle_doc(sub.get(), nullptr)) {
        return error;
    }
    Result<Ref> function = make_function(betti_numbers_record, sub.get());
    if (!function.ok()) {
        return function.take_error();
    }
    if (PendingError error = register_function(sub.get(), function.value().get())) {
        return error;
    }
    if (PendingError error = add_to_module(top, new_str("submodule").get(), sub.get())) {
        return error;
    }
    const Ref sys(PyImport_Import(new_str("sys").get()));
    if (!sys) {
        return PendingError::from_failure();
    }
    const Ref modules(PyObject_GetAttr(sys.get(), new_str("modules").get()));
    if (!modules) {
        return PendingError::from_failure();
    }
    if (PyObject_SetItem(modules.get(), new_str("kiv.homology").get(), sub.get()) < 0) {
        return PendingError::from_failure();
    }
    return {};
}

// Fills the standalone module with betti_numbers.
PendingError initialise_homology(PyObject* module) {
    Result<Ref> function = make_function(betti_numbers_record, module);
    if (!function.ok()) {
        return function.take_error();
    }
    return register_function(module, function.value().get());
}

ModuleRecord kiv_record{initialise_kiv, module_definition("kiv"), false, {}};
ModuleRecord homology_record{initialise_homology, module_definition("homology"), false, {}};

// A new module from `record`, at most once per process.
Result<Ref> build_module(ModuleRecord& record) {
    Ref module([&record] {
        const std::lock_guard guard(record.creating);
        return PyModule_Create2(&record.definition, host::module_api_version);
    }());
    if (!module) {
        return PendingError::from_failure();
    }
    if (PendingError error = declare_free_threaded(module.get())) {
        return error;
    }
    if (PendingError error = settle_doc(module.get(), record.definition.m_doc)) {
        return error;
    }
    if (record.initialised.exchange(true)) {
        return PendingError::make(PyExc_ImportError, std::string(texts::once_per_process));
    }
    if (PendingError error = record.initialiser(module.get())) {
        return error;
    }
    return module;
}

} // namespace
} // namespace kiv

PyMODINIT_FUNC PyInit_kiv() {
    return kiv::run_guarded([] { return kiv::build_module(kiv::kiv_record); });
}

PyMODINIT_FUNC PyInit_homology() {
    return kiv::run_guarded([] { return kiv::build_module(kiv::homology_record); });
}
