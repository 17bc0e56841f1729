#include "boundary/module_tree.hpp"

#include "boundary/deferred_refcount.hpp"
#include "boundary/fixed_texts.hpp"
#include "boundary/internal_fault.hpp"
#include "boundary/process_once.hpp"
#include "boundary/py_str.hpp"
#include "boundary/utf8.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef Py_GIL_DISABLED
#include <atomic>
#endif

namespace kiv {
namespace {

// An interned str made on first use and kept for the process.
PyObject* interned(ProcessOnce& slot, std::string_view text) {
    PyObject* name = slot.get([text]() noexcept {
        PyObject* made =
            PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (made != nullptr) {
            PyUnicode_InternInPlace(&made);
        }
        return made;
    });
    if (name == nullptr) {
        api_call_failed();
    }
    return name;
}

PyObject* all_name() {
    static ProcessOnce slot;
    return interned(slot, "__all__");
}

PyObject* name_name() {
    static ProcessOnce slot;
    return interned(slot, "__name__");
}

// Blocks that live for the process (method definitions outlive their
// function objects). Each is chained from a static head, so that it stays
// reachable, not lost, once the last function object using it is gone.
struct KeptBlock {
    KeptBlock* next;
    alignas(std::max_align_t) unsigned char data[1];
};
#ifdef Py_GIL_DISABLED
// Two modules may be initialised at once: blocks are pushed without a lock.
std::atomic<KeptBlock*> kept_blocks{nullptr};

void keep(KeptBlock* block) noexcept {
    block->next = kept_blocks.load(std::memory_order_relaxed);
    while (!kept_blocks.compare_exchange_weak(block->next, block, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
}
#else
KeptBlock* kept_blocks = nullptr;

void keep(KeptBlock* block) noexcept {
    assert(PyGILState_Check());
    block->next = kept_blocks;
    kept_blocks = block;
}
#endif

void* allocate_forever(std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): released only with the process.
    auto* block = static_cast<KeptBlock*>(std::malloc(offsetof(KeptBlock, data) + size));
    if (block == nullptr) {
        fault(texts::method_memory);
    }
    keep(block);
    return block->data;
}

// Whether `text` holds a NUL. A loop rather than memchr: the interpreter
// binds every function a module imports when it loads it, at a cost of about
// a thousand instructions each, more than this loop over a short name takes.
bool holds_nul(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return c == '\0'; });
}

// A NUL-terminated copy of `text` for the interpreter's method definition.
Result<const char*> c_text(std::string_view text, const char* nul_message) {
    if (text.empty()) {
        return "";
    }
    if (text.back() == '\0') {
        if (holds_nul(text.substr(0, text.size() - 1))) {
            return PendingError::make(PyExc_ValueError, nul_message);
        }
        return text.data();
    }
    if (holds_nul(text)) {
        return PendingError::make(PyExc_ValueError, nul_message);
    }
    auto* copy = static_cast<char*>(allocate_forever(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The module's __all__, made and set when it has none.
Result<Ref> module_all(PyObject* module) {
    Ref all(PyObject_GetAttr(module, all_name()));
    if (all) {
        if (!PyList_Check(all.get())) {
            return PendingError::make(PyExc_TypeError, std::string(texts::all_not_a_list));
        }
        return all;
    }
    PendingError error = PendingError::from_failure();
    if (!PyErr_GivenExceptionMatches(error.exception_type(), PyExc_AttributeError)) {
        return error;
    }
    Ref fresh = expect_object(PyList_New(0));
    if (PyObject_SetAttr(module, all_name(), fresh.get()) < 0) {
        return PendingError::from_failure();
    }
    return fresh;
}

} // namespace

Result<Ref> make_function(const FunctionRecord& record, PyObject* module) {
    const char* raw_name = PyModule_GetName(module);
    if (raw_name == nullptr) {
        return PendingError::from_failure();
    }
    const std::string_view name_bytes(raw_name);
    if (!is_valid_utf8(name_bytes)) {
        fault(texts::name_not_utf8);
    }
    const Ref module_name = new_str(name_bytes);

    Result<const char*> name = c_text(record.name, texts::name_has_nul.data());
    if (!name.ok()) {
        return name.take_error();
    }
    Result<const char*> doc = c_text(record.doc, texts::doc_has_nul.data());
    if (!doc.ok()) {
        return doc.take_error();
    }

    auto* definition = static_cast<PyMethodDef*>(allocate_forever(sizeof(PyMethodDef)));
    *definition = PyMethodDef{name.value(), record.handler, record.flags, doc.value()};
    Ref function(PyCMethod_New(definition, module, module_name.get(), nullptr));
    if (!function) {
        return PendingError::from_failure();
    }
    // Every call loads it, from any thread: counted as the interpreter's own.
    defer_refcount(function.get(), module);
    return function;
}

PendingError register_function(PyObject* module, PyObject* function) {
    const Ref name(PyObject_GetAttr(function, name_name()));
    if (!name) {
        return PendingError::from_failure();
    }
    if (!PyUnicode_Check(name.get())) {
        return PendingError::make(PyExc_TypeError, std::string(texts::name_not_a_str));
    }
    Py_ssize_t size = 0;
    if (PyUnicode_AsUTF8AndSize(name.get(), &size) == nullptr) {
        return PendingError::from_failure();
    }
    return add_to_module(module, name.get(), function);
}

PendingError add_to_module(PyObject* module, PyObject* name, PyObject* value) {
    Result<Ref> all = module_all(module);
    if (!all.ok()) {
        return all.take_error();
    }
    if (PyList_Append(all.value().get(), name) < 0) {
        fault_with_pending_error(texts::append_failed);
    }
    if (PyObject_SetAttr(module, name, value) < 0) {
        return PendingError::from_failure();
    }
    return {};
}

} // namespace kiv
