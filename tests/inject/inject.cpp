// Test-only build: host calls that fail on demand.
//
// The module's objects are linked with -Wl,--wrap=NAME for every host
// function they call (host_calls.py lists them from the objects at build
// time), so each of the module's own calls lands in __wrap_NAME below, which
// counts it and either calls the host or fails the way the host reports a
// failure. The interpreter's internal calls do not pass through here. The
// shipped module is linked from the same objects without any of this.
//
// KIV_INJECT="RULE[,RULE...]", each RULE being FUNCTION:CALLS:MODE
//   CALLS  N    the Nth call of FUNCTION in the process, counting from 1
//          N+   the Nth call and every later one
//          *    every call
//   MODE   raise     the failure return (NULL, -1, or all ones for the
//                    unsigned readers) with MemoryError set:
//                    "kiv-inject: call N of FUNCTION failed"
//          silent    the failure return with no exception set
//          bad-utf8  PyModule_GetName: a name whose bytes are not UTF-8
//          name      PyModule_GetName: the bytes that KIV_INJECT_NAME spells,
//                    two hex digits a byte
//          short     write: writes half of what it is given (at least a byte)
//          eintr     write: fails with EINTR, writing nothing, as when a
//                    signal interrupts it
//          throw     operator_new: throws std::bad_alloc
//          foreign   operator_new: throws a C++ exception that is neither the
//                    module's fault nor std::bad_alloc
//          last-words operator_new: has the C++ runtime write its last words
//                    ("kiv-inject: call N of operator_new failed") and abort,
//                    as it does when it cannot go on; offered only where the
//                    runtime is LLVM's, whose stdio the module stands in for
//          no-text   PyList_Append: the failure return with a MemoryError
//                    whose str() is empty
//          no-type   PyErr_NormalizeException: leaves the type NULL
//          no-value  PyErr_NormalizeException: leaves the value NULL
//          recursion PyErr_NewExceptionWithDoc: NULL with RecursionError set,
//                    as the interpreter refuses it near the recursion limit
//   The first rule that matches a call applies. A failed call has the side
//   effects of a real failure (PyTuple_SetItem still releases the item).
//   A malformed rule, a function this build does not wrap or a mode the
//   function does not have ends the process at load: a message on standard
//   error and exit status 125.
// KIV_INJECT_NAME=HEX
//   The name that PyModule_GetName gives in the name mode.
// KIV_INJECT_COUNTS=FILE
//   Written at normal process exit: one line "FUNCTION CALLS INJECTED MODES"
//   per wrapped function, MODES being the modes it accepts, comma-separated,
//   or "-" for a function that cannot be made to fail.
// KIV_INJECT_LOG=FILE
//   Appended as the calls happen, so it survives an abort: "FUNCTION N" per
//   call and "FUNCTION N MODE" for one that was made to fail.
//
// Besides the host's functions, the module's writes to file descriptor 2
// (write) are wrapped, so that a report can meet a pipe that takes part of
// each write, or a signal; and the module's C++ allocations go through the
// global operator new replaced here, counted as "operator_new", so that any
// of them can fail.
//
// A free-threaded interpreter makes wrapped calls from many threads at once,
// so the counters are atomic: each call takes its own number, and "the Nth
// call" is the Nth to arrive, whichever thread makes it.
#include "boundary/host_version.hpp"
#include "boundary/write_all.hpp"

#include <Python.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kiv::inject {
namespace {

enum Mode : unsigned {
    none = 0,
    raise = 1U << 0U,
    silent = 1U << 1U,
    bad_utf8 = 1U << 2U,
    no_type = 1U << 3U,
    no_value = 1U << 4U,
    recursion = 1U << 5U,
    named = 1U << 6U,
    short_write = 1U << 7U,
    interrupted = 1U << 8U,
    bad_alloc = 1U << 9U,
    foreign = 1U << 10U,
    last_words = 1U << 11U,
    no_text = 1U << 12U,
};

constexpr unsigned fallible = raise | silent;

struct ModeName {
    Mode mode;
    std::string_view name;
};

constexpr std::array<ModeName, 13> mode_names{{
    {raise, "raise"},
    {silent, "silent"},
    {bad_utf8, "bad-utf8"},
    {no_type, "no-type"},
    {no_value, "no-value"},
    {recursion, "recursion"},
    {named, "name"},
    {short_write, "short"},
    {interrupted, "eintr"},
    {bad_alloc, "throw"},
    {foreign, "foreign"},
    {last_words, "last-words"},
    {no_text, "no-text"},
}};

constexpr std::string_view name_of(Mode mode) {
    for (const ModeName& entry : mode_names) {
        if (entry.mode == mode) {
            return entry.name;
        }
    }
    return "none";
}

constexpr int usage_status = 125;

// Set while this file writes or allocates for itself, so that its own
// writes and allocations (the log, the counts, the rules, usage errors)
// neither count as the module's nor fail.
thread_local bool own_work = false;

// Marks the calling thread's work as this file's own while it lives.
class OwnWork {
  public:
    OwnWork() noexcept : outer_(std::exchange(own_work, true)) {}
    OwnWork(const OwnWork&) = delete;
    OwnWork& operator=(const OwnWork&) = delete;
    OwnWork(OwnWork&&) = delete;
    OwnWork& operator=(OwnWork&&) = delete;
    ~OwnWork() { own_work = outer_; }

  private:
    bool outer_;
};

void write_own(int fd, std::string_view text) noexcept {
    const OwnWork own;
    write_all(fd, text);
}

[[noreturn]] void usage_error(std::string_view rule, std::string_view reason) {
    std::string text("kiv-inject: KIV_INJECT rule '");
    text.append(rule).append("': ").append(reason).append("\n");
    write_own(STDERR_FILENO, text);
    ::_exit(usage_status);
}

struct Rule {
    unsigned long first;
    bool onwards;
    Mode mode;
};

// One counted call: how it is to fail, and its number in the process.
struct Call {
    Mode mode;
    unsigned long number;
};

int log_fd = -1;

// Allocations are counted once every Function exists and the rules are read.
bool counting_allocations = false;

// The module name of the name mode, NUL-terminated.
std::string given_name;

// One host function: its call count and the rules that make calls fail.
class Function {
  public:
    Function(const char* name, unsigned modes, bool wrapped) noexcept
        : name_(name), modes_(modes), wrapped_(wrapped) {
        // Kept in definition order, which is alphabetical below.
        *tail() = this;
        tail() = &next_;
    }
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    Function(Function&&) = delete;
    Function& operator=(Function&&) = delete;
    ~Function() = default;

    static Function* first() noexcept { return *head(); }
    Function* next() const noexcept { return next_; }
    std::string_view name() const noexcept { return name_; }
    unsigned modes() const noexcept { return modes_; }
    bool wrapped() const noexcept { return wrapped_; }
    unsigned long calls() const noexcept { return calls_.load(std::memory_order_relaxed); }
    unsigned long injected() const noexcept { return injected_.load(std::memory_order_relaxed); }

    void add(const Rule& rule) { rules_.push_back(rule); }

    // Counts a call and returns its number and how it is to fail (none: call
    // the host). Its allocations are this file's own, which take no mode.
    // NOLINTNEXTLINE(bugprone-exception-escape): only the foreign mode throws.
    Call next_call() noexcept {
        const OwnWork own;
        const unsigned long number = calls_.fetch_add(1, std::memory_order_relaxed) + 1;
        Mode mode = none;
        for (const Rule& rule : rules_) {
            if (number == rule.first || (rule.onwards && number > rule.first)) {
                mode = rule.mode;
                break;
            }
        }
        if (mode != none) {
            injected_.fetch_add(1, std::memory_order_relaxed);
        }
        if (log_fd >= 0) {
            // One write per line: lines from threads never mix.
            std::string line(name_);
            line.append(" ").append(std::to_string(number));
            if (mode != none) {
                line.append(" ").append(name_of(mode));
            }
            line.append("\n");
            write_own(log_fd, line);
        }
        return {mode, number};
    }

    // Sets the exception of a call that fails in raise mode (or, given
    // another class, in a mode of its own).
    void set_error(unsigned long number, PyObject* cls = PyExc_MemoryError) const {
        const std::string text =
            "kiv-inject: call " + std::to_string(number) + " of " + std::string(name_) + " failed";
        PyErr_SetString(cls, text.c_str());
    }

  private:
    static Function** head() noexcept {
        static Function* first = nullptr;
        return &first;
    }
    static Function**& tail() noexcept {
        static Function** last = head();
        return last;
    }

    const char* name_;
    unsigned modes_;
    bool wrapped_;
    std::atomic<unsigned long> calls_ = 0;
    std::atomic<unsigned long> injected_ = 0;
    std::vector<Rule> rules_;
    Function* next_ = nullptr;
};

template <class R> constexpr R failure_value() noexcept {
    if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_signed_v<R>) {
        return R(-1);
    } else {
        return std::numeric_limits<R>::max();
    }
}

// Completes a counted call of a function whose failure is its failure return.
template <class R, class... P, class... A>
R complete(const Function& function, Call call, R (*real)(P...), A... args) {
    switch (call.mode) {
    case raise:
        function.set_error(call.number);
        return failure_value<R>();
    case silent:
        return failure_value<R>();
    case no_text:
        PyErr_SetNone(PyExc_MemoryError);
        return failure_value<R>();
    default:
        return real(args...);
    }
}

// The types the host's headers declare a function with, which the wrappers
// take on (PyPy's differ from CPython's: its own word types, char* for
// const char*, a PyObject* class).
template <class F> struct Signature;
template <class R, class... P> struct Signature<R(P...)> {
    using Result = R;
    template <std::size_t I> using Param = std::tuple_element_t<I, std::tuple<P...>>;
};
template <class F> using Result = typename Signature<F>::Result;
template <class F, std::size_t I> using Param = typename Signature<F>::template Param<I>;

template <class R, class... P, class... A>
R fallible_call(Function& function, R (*real)(P...), A... args) {
    return complete(function, function.next_call(), real, args...);
}

// A call of a function that cannot fail: counted, then made.
template <class R, class... P, class... A>
R counted_call(Function& function, R (*real)(P...), A... args) {
    (void)function.next_call();
    return real(args...);
}

} // namespace
} // namespace kiv::inject

// __real_NAME is weak: it resolves to the host function when NAME is wrapped
// in this build and stays null otherwise, so a wrapper for a function the
// module no longer calls costs nothing and is left out of the counts.
// The names __wrap_NAME and __real_NAME are the linker's, and only a macro
// can paste them together. NAME is the symbol the headers turn the call into
// (PyPy's map each PyX to its own PyPyX), so the wrappers paste the expanded
// name; the counts and the rules keep the API's spelling.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-macro-usage)
#define KIV_PASTE_(first, second) first##second
#define KIV_PASTE(first, second) KIV_PASTE_(first, second)
#define KIV_WRAP(name) KIV_PASTE(__wrap_, name)
#define KIV_REAL(name) KIV_PASTE(__real_, name)
#define KIV_CALLS(name) kiv::inject::KIV_PASTE(name, _calls)

#define KIV_HOST_FUNCTION(name, modes) KIV_HOST_SYMBOL(name, #name, modes)

// SYMBOL pasted as given: the spelled-out wrappers name the symbol
// themselves.
#define KIV_HOST_SYMBOL(symbol, spelling, modes)                                                   \
    extern "C" __attribute__((weak)) decltype(::symbol) __real_##symbol;                           \
    extern "C" decltype(::symbol) __wrap_##symbol;                                                 \
    namespace kiv::inject {                                                                        \
    namespace {                                                                                    \
    Function symbol##_calls(spelling, modes, &__real_##symbol != nullptr);                         \
    }                                                                                              \
    }

#define KIV_FALLIBLE(name, params, ...)                                                            \
    KIV_HOST_SYMBOL(name, #name, kiv::inject::fallible)                                            \
    extern "C" kiv::inject::Result<decltype(::name)> KIV_WRAP(name) params {                       \
        return kiv::inject::fallible_call(KIV_CALLS(name),                                         \
                                          &KIV_REAL(name) __VA_OPT__(, ) __VA_ARGS__);             \
    }

#define KIV_COUNTED(name, params, ...)                                                             \
    KIV_HOST_SYMBOL(name, #name, kiv::inject::none)                                                \
    extern "C" kiv::inject::Result<decltype(::name)> KIV_WRAP(name) params {                       \
        return kiv::inject::counted_call(KIV_CALLS(name),                                          \
                                         &KIV_REAL(name) __VA_OPT__(, ) __VA_ARGS__);              \
    }

KIV_FALLIBLE(PyBytes_AsString, (PyObject * o), o)
KIV_FALLIBLE(PyBytes_Size, (PyObject * o), o)
KIV_FALLIBLE(PyCMethod_New,
             (PyMethodDef * def, PyObject* self, PyObject* module,
              kiv::inject::Param<decltype(::PyCMethod_New), 3> cls),
             def, self, module, cls)
KIV_COUNTED(PyErr_Clear, (void))
KIV_COUNTED(PyErr_Fetch, (PyObject * *type, PyObject** value, PyObject** traceback), type, value,
            traceback)
KIV_COUNTED(PyErr_GivenExceptionMatches, (PyObject * given, PyObject* wanted), given, wanted)
KIV_HOST_FUNCTION(PyErr_NewExceptionWithDoc, kiv::inject::fallible | kiv::inject::recursion)
extern "C" PyObject* KIV_WRAP(PyErr_NewExceptionWithDoc)(const char* name, const char* doc,
                                                         PyObject* base, PyObject* dict) {
    kiv::inject::Function& calls = KIV_CALLS(PyErr_NewExceptionWithDoc);
    const kiv::inject::Call call = calls.next_call();
    if (call.mode == kiv::inject::recursion) {
        calls.set_error(call.number, PyExc_RecursionError);
        return nullptr;
    }
    return kiv::inject::complete(calls, call, &KIV_REAL(PyErr_NewExceptionWithDoc), name, doc, base,
                                 dict);
}

// Runs the host's normalisation, then takes away what the mode asks for.
KIV_HOST_FUNCTION(PyErr_NormalizeException, kiv::inject::no_type | kiv::inject::no_value)
extern "C" void KIV_WRAP(PyErr_NormalizeException)(PyObject** type, PyObject** value,
                                                   PyObject** traceback) {
    const kiv::inject::Mode mode = KIV_CALLS(PyErr_NormalizeException).next_call().mode;
    KIV_REAL(PyErr_NormalizeException)(type, value, traceback);
    if (mode == kiv::inject::no_type) {
        Py_CLEAR(*type);
    } else if (mode == kiv::inject::no_value) {
        Py_CLEAR(*value);
    }
}

// PyPy's MemoryError (see host::restores_bare_type), which always fails.
KIV_COUNTED(PyErr_NoMemory, (void))
KIV_COUNTED(PyErr_Occurred, (void))
KIV_COUNTED(PyErr_Print, (void))
KIV_COUNTED(PyErr_PrintEx, (int set_sys_last_vars), set_sys_last_vars)
KIV_COUNTED(PyErr_Restore, (PyObject * type, PyObject* value, PyObject* traceback), type, value,
            traceback)

// NULL is the host's "no cause", which it reports without an exception.
KIV_HOST_FUNCTION(PyException_GetCause, kiv::inject::silent)
extern "C" PyObject* KIV_WRAP(PyException_GetCause)(PyObject* exception) {
    return kiv::inject::fallible_call(KIV_CALLS(PyException_GetCause),
                                      &KIV_REAL(PyException_GetCause), exception);
}

KIV_COUNTED(PyException_SetCause, (PyObject * exception, PyObject* cause), exception, cause)
// Called only by the assertions of a debug build.
KIV_COUNTED(PyGILState_Check, (void))
KIV_FALLIBLE(PyImport_Import, (PyObject * name), name)
KIV_HOST_FUNCTION(PyList_Append, kiv::inject::fallible | kiv::inject::no_text)
extern "C" int KIV_WRAP(PyList_Append)(PyObject* list, PyObject* item) {
    return kiv::inject::fallible_call(KIV_CALLS(PyList_Append), &KIV_REAL(PyList_Append), list,
                                      item);
}
KIV_FALLIBLE(PyList_New, (Py_ssize_t size), size)
// PyPy's read of an int (see boundary/host_version.hpp): of an exact int,
// which it cannot fail.
KIV_COUNTED(PyLong_AsLongLongAndOverflow, (PyObject * o, int* overflow), o, overflow)
KIV_FALLIBLE(PyLong_AsUnsignedLongLong, (PyObject * o), o)
KIV_FALLIBLE(PyModule_Create2, (PyModuleDef * def, int api_version), def, api_version)

KIV_HOST_FUNCTION(PyModule_GetName,
                  kiv::inject::fallible | kiv::inject::bad_utf8 | kiv::inject::named)
extern "C" kiv::inject::Result<decltype(::PyModule_GetName)>
KIV_WRAP(PyModule_GetName)(PyObject* module) {
    kiv::inject::Function& calls = KIV_CALLS(PyModule_GetName);
    const kiv::inject::Call call = calls.next_call();
    if (call.mode == kiv::inject::bad_utf8) {
        static char not_utf8[] = "kiv\xff\xfe";
        return not_utf8;
    }
    if (call.mode == kiv::inject::named) {
        return kiv::inject::given_name.data();
    }
    return kiv::inject::complete(calls, call, &KIV_REAL(PyModule_GetName), module);
}

KIV_FALLIBLE(PyModule_New, (const char* name), name)
KIV_FALLIBLE(PyNumber_Index, (PyObject * o), o)
KIV_FALLIBLE(PyObject_GetAttr, (PyObject * o, PyObject* name), o, name)
// PyPy's headers call it for PyExceptionInstance_Check, which CPython's inline:
// whether an object's type derives from BaseException, which runs no Python
// code and cannot fail.
KIV_COUNTED(PyObject_IsSubclass, (PyObject * derived, PyObject* cls), derived, cls)
KIV_FALLIBLE(PyObject_SetAttr, (PyObject * o, PyObject* name, PyObject* value), o, name, value)
KIV_FALLIBLE(PyObject_SetItem, (PyObject * o, PyObject* key, PyObject* value), o, key, value)
KIV_FALLIBLE(PyObject_Str, (PyObject * o), o)
KIV_FALLIBLE(PyTuple_New, (Py_ssize_t size), size)

// The item is stolen even when the call fails.
KIV_HOST_FUNCTION(PyTuple_SetItem, kiv::inject::fallible)
extern "C" int KIV_WRAP(PyTuple_SetItem)(PyObject* tuple, Py_ssize_t index, PyObject* item) {
    kiv::inject::Function& calls = KIV_CALLS(PyTuple_SetItem);
    const kiv::inject::Call call = calls.next_call();
    if (call.mode != kiv::inject::none) {
        Py_XDECREF(item);
    }
    return kiv::inject::complete(calls, call, &KIV_REAL(PyTuple_SetItem), tuple, index, item);
}

#ifdef Py_GIL_DISABLED
// The free-threaded build's own calls: its mutex (called only when contended;
// uncontended locking is inline) and the GIL-free declaration of a module.
// PyMutex_Lock and PyMutex_Unlock are also macros for the inline fast paths,
// so their wrappers are spelled out.
KIV_HOST_SYMBOL(PyMutex_Lock, "PyMutex_Lock", kiv::inject::none)
extern "C" void __wrap_PyMutex_Lock(PyMutex* mutex) {
    kiv::inject::counted_call(kiv::inject::PyMutex_Lock_calls, &__real_PyMutex_Lock, mutex);
}
KIV_HOST_SYMBOL(PyMutex_Unlock, "PyMutex_Unlock", kiv::inject::none)
extern "C" void __wrap_PyMutex_Unlock(PyMutex* mutex) {
    kiv::inject::counted_call(kiv::inject::PyMutex_Unlock_calls, &__real_PyMutex_Unlock, mutex);
}
KIV_FALLIBLE(PyUnstable_Module_SetGIL, (PyObject * module, void* gil), module, gil)
// Deferring a function's reference counts, which cannot fail.
#if KIV_HOST_PUBLIC_DEFERRED_REFCOUNT
KIV_COUNTED(PyUnstable_Object_EnableDeferredRefcount, (PyObject * object), object)
#else
KIV_COUNTED(PyObject_GC_UnTrack, (void* object), object)
#endif
#endif

KIV_FALLIBLE(PyUnicode_AsEncodedString, (PyObject * str, const char* encoding, const char* errors),
             str, encoding, errors)
KIV_FALLIBLE(PyUnicode_AsUTF8AndSize, (PyObject * str, Py_ssize_t* size), str, size)
KIV_FALLIBLE(PyUnicode_DecodeUTF8, (const char* text, Py_ssize_t size, const char* errors), text,
             size, errors)

KIV_FALLIBLE(PyUnicode_FromOrdinal, (int ordinal), ordinal)
KIV_FALLIBLE(PyUnicode_FromString, (const char* text), text)
KIV_FALLIBLE(PyUnicode_FromStringAndSize, (const char* text, Py_ssize_t size), text, size)
KIV_COUNTED(PyUnicode_InternInPlace, (PyObject * *str), str)
KIV_FALLIBLE(PyUnicode_New, (Py_ssize_t size, Py_UCS4 maxchar), size, maxchar)
// Not a host function: the C library's, for the reports on standard error.
KIV_HOST_FUNCTION(write, kiv::inject::short_write | kiv::inject::interrupted)
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (kiv::inject::own_work) {
        return __real_write(fd, data, size);
    }
    const kiv::inject::Call call = kiv::inject::write_calls.next_call();
    if (call.mode == kiv::inject::interrupted) {
        errno = EINTR;
        return -1;
    }
    if (call.mode == kiv::inject::short_write && size > 1) {
        size /= 2;
    }
    return __real_write(fd, data, size);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cppcoreguidelines-macro-usage)

#if defined(_LIBCPP_VERSION)
// LLVM's ABI library's own routine for its messages before an abort, with
// its output through the module's stand-in stdio. Weak: a runtime that names
// it otherwise leaves the mode out.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl50-cpp)
extern "C" [[gnu::weak, noreturn]] void __abort_message(const char* format, ...);
#endif

namespace kiv::inject {
namespace {

// What the module never throws: the call guard's last case.
struct NotAFault : std::exception {};

unsigned allocation_modes() noexcept {
#if defined(_LIBCPP_VERSION)
    if (&__abort_message != nullptr) {
        return bad_alloc | foreign | last_words;
    }
#endif
    return bad_alloc | foreign;
}

Function operator_new_calls("operator_new", allocation_modes(), true);

// Memory for the module's operator new, or the failure the rules ask for
// (std::bad_alloc as well when the C library has no memory).
void* allocate(std::size_t size) {
    if (counting_allocations && !own_work) {
        const Call call = operator_new_calls.next_call();
        if (call.mode == bad_alloc) {
            throw std::bad_alloc();
        }
        if (call.mode == foreign) {
            throw NotAFault();
        }
#if defined(_LIBCPP_VERSION)
        if (call.mode == last_words) {
            const OwnWork own;
            const std::string text =
                "kiv-inject: call " + std::to_string(call.number) + " of operator_new failed";
            __abort_message("%s", text.c_str());
        }
#endif
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): what operator new is made of.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void release(void* block) noexcept {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
    std::free(block);
}

} // namespace
} // namespace kiv::inject

// The replaceable global forms the module can reach: plain and array, each
// with its sized delete. (The module allocates nothing over-aligned.)
void* operator new(std::size_t size) {
    return kiv::inject::allocate(size);
}
void* operator new[](std::size_t size) {
    return kiv::inject::allocate(size);
}
void operator delete(void* block) noexcept {
    kiv::inject::release(block);
}
void operator delete[](void* block) noexcept {
    kiv::inject::release(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    kiv::inject::release(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    kiv::inject::release(block);
}

namespace kiv::inject {
namespace {

Function* find(std::string_view name) noexcept {
    for (Function* function = Function::first(); function != nullptr; function = function->next()) {
        if (function->name() == name) {
            return function;
        }
    }
    return nullptr;
}

std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

void add_rule(std::string_view rule) {
    const std::size_t first_colon = rule.find(':');
    const std::size_t last_colon = rule.rfind(':');
    if (first_colon == std::string_view::npos || first_colon == last_colon) {
        usage_error(rule, "expected FUNCTION:CALLS:MODE");
    }
    const std::string_view name = trimmed(rule.substr(0, first_colon));
    std::string_view calls = trimmed(rule.substr(first_colon + 1, last_colon - first_colon - 1));
    const std::string_view mode_name = trimmed(rule.substr(last_colon + 1));

    Function* function = find(name);
    if (function == nullptr || !function->wrapped()) {
        usage_error(rule, "this build does not wrap that function");
    }
    Mode mode = none;
    for (const ModeName& entry : mode_names) {
        if (entry.name == mode_name) {
            mode = entry.mode;
        }
    }
    if (mode == none) {
        usage_error(rule, "unknown mode");
    }
    if ((function->modes() & mode) == 0) {
        usage_error(rule, "the function has no such mode");
    }
    Rule parsed{1, true, mode};
    if (calls != "*") {
        parsed.onwards = !calls.empty() && calls.back() == '+';
        if (parsed.onwards) {
            calls.remove_suffix(1);
        }
        unsigned long value = 0;
        for (const char digit : calls) {
            if (digit < '0' || digit > '9' || value > ULONG_MAX / 10 - 1) {
                usage_error(rule, "CALLS is N, N+ or *");
            }
            value = value * 10 + static_cast<unsigned long>(digit - '0');
        }
        if (calls.empty() || value == 0) {
            usage_error(rule, "CALLS counts from 1");
        }
        parsed.first = value;
    }
    function->add(parsed);
}

int hex_digit(char digit) noexcept {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// KIV_INJECT_NAME's bytes; a malformed value ends the process as a
// malformed rule does.
std::string hex_bytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    if (bytes.size() * 2 != hex.size() || bytes.find('\0') != std::string::npos) {
        write_own(STDERR_FILENO, "kiv-inject: KIV_INJECT_NAME: expected pairs of hex digits, "
                                 "none of them 00\n");
        ::_exit(usage_status);
    }
    return bytes;
}

// NOLINTNEXTLINE(bugprone-exception-escape): this file's own work takes no mode.
void write_counts() noexcept {
    const OwnWork own;
    const char* path = std::getenv("KIV_INJECT_COUNTS");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    for (const Function* function = Function::first(); function != nullptr;
         function = function->next()) {
        if (!function->wrapped()) {
            continue;
        }
        std::string line(function->name());
        line.append(" ").append(std::to_string(function->calls()));
        line.append(" ").append(std::to_string(function->injected())).append(" ");
        std::string modes;
        for (const ModeName& entry : mode_names) {
            if ((function->modes() & entry.mode) != 0) {
                modes.append(modes.empty() ? "" : ",").append(entry.name);
            }
        }
        line.append(modes.empty() ? "-" : modes).append("\n");
        write_own(fd, line);
    }
    ::close(fd);
}

// Reads the environment once, when the module is loaded; defined after every
// Function so that all of them are registered by then.
struct Setup {
    Setup() {
        const OwnWork own;
        if (const char* path = std::getenv("KIV_INJECT_LOG"); path != nullptr && path[0] != 0) {
            log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (const char* hex = std::getenv("KIV_INJECT_NAME"); hex != nullptr) {
            given_name = hex_bytes(hex);
        }
        if (const char* rules = std::getenv("KIV_INJECT"); rules != nullptr) {
            std::string_view rest(rules);
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view rule = trimmed(rest.substr(0, comma));
                if (!rule.empty()) {
                    add_rule(rule);
                }
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        (void)std::atexit([] { write_counts(); });
        counting_allocations = true;
    }
};

const Setup setup;

} // namespace
} // namespace kiv::inject
