// Objects the module makes once and keeps for the life of the process.
//
// With the interpreter lock, every call of the module is serialised, so a
// plain pointer is enough. A free-threaded interpreter runs calls at once:
// there the first use makes the object under a mutex and publishes it with a
// release store, and every later use is one acquire load, taking no lock.
#pragma once

#include <Python.h>
#include <cassert>
#include <mutex>

#ifdef Py_GIL_DISABLED
#include <atomic>
#endif

namespace kiv {

#ifdef Py_GIL_DISABLED
// The interpreter's own mutex: a thread that waits for it detaches from the
// interpreter, so the collector's stop-the-world pauses cannot deadlock with
// a thread that holds it while calling the host (std::mutex or
// std::call_once would block attached).
class HostMutex {
  public:
    void lock() noexcept { PyMutex_Lock(&mutex_); }
    void unlock() noexcept { PyMutex_Unlock(&mutex_); }

  private:
    PyMutex mutex_{};
};
#else
// The interpreter lock already serialises every holder; taking this one
// checks, in a debug build, that the caller holds it.
class HostMutex {
  public:
    // A member, as std::lock_guard needs, though it touches no state.
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
    void lock() noexcept { assert(PyGILState_Check()); }
    void unlock() noexcept {}
};
#endif

// One object, made on first use by whichever caller gets there first; every
// caller, racing or not, receives that same object.
class ProcessOnce {
  public:
    constexpr ProcessOnce() noexcept = default;

    // The object, made by `make` when there is none yet. `make` returns a
    // new reference, kept forever, or NULL for a failure, which leaves the
    // slot empty and comes back to the caller to report once the lock is
    // released (reporting may run Python code, which may call back here).
    template <class Make> PyObject* get(Make&& make) noexcept(noexcept(make())) {
        if (PyObject* ready = load()) [[likely]] {
            return ready;
        }
        const std::lock_guard guard(mutex_);
        if (PyObject* ready = load()) {
            return ready;
        }
        PyObject* made = make();
        store(made); // a NULL leaves the slot as empty as it was
        return made;
    }

    // The object when it has been made, else NULL; never makes it.
    PyObject* existing() const noexcept { return load(); }

  private:
#ifdef Py_GIL_DISABLED
    PyObject* load() const noexcept {
        return value_.load(std::memory_order_acquire);
    }
    void store(PyObject* made) noexcept {
        value_.store(made, std::memory_order_release);
    }
    std::atomic<PyObject*> value_{nullptr};
#else
    PyObject* load() const noexcept {
        return value_;
    }
    void store(PyObject* made) noexcept {
        value_ = made;
    }
    PyObject* value_ = nullptr;
#endif
    HostMutex mutex_;
};

} // namespace kiv
