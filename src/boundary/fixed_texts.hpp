// The texts the module writes word for word: its fault reports and the
// messages of its faults, and the interpreter's own texts that it repeats.
// They are fixed because programs and people match them exactly, and a
// repeated text must read as the interpreter's does; each is written here
// once. All are literals, so data() ends in a NUL where a C string is needed.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kiv::texts {

namespace detail {

// The characters of `parts`, one after another, in static storage.
template <const std::string_view&... parts> struct Joined {
    static constexpr std::array<char, (parts.size() + ...)> chars = [] {
        std::array<char, (parts.size() + ...)> out{};
        auto* at = out.data();
        ((at = std::copy(parts.begin(), parts.end(), at)), ...);
        return out;
    }();
    static constexpr std::string_view text{chars.data(), chars.size()};
};

} // namespace detail

template <const std::string_view&... parts>
inline constexpr std::string_view joined = detail::Joined<parts...>::text;

// --- the report on standard error, and the abort -----------------------------

inline constexpr std::string_view report_heading = "kiv: internal fault";
inline constexpr std::string_view hint = "set KIV_BACKTRACE=1 to add a backtrace to each report";
inline constexpr std::string_view resume_banner =
    "--- kiv: a native fault came back through Python code and resumes here ---";
inline constexpr std::string_view stack_trace_line = "Python stack trace below:";
inline constexpr std::string_view abort_line =
    "kiv: a fault escaped the call guard; aborting the process";
inline constexpr std::string_view panic = "uncaught panic at ffi boundary";

// --- the fault class and the messages of faults --------------------------------

inline constexpr std::string_view fault_class_name = "kiv.NativeFault";
inline constexpr std::string_view api_call_failed = "Python API call failed";
inline constexpr std::string_view append_failed = "could not append __name__ to __all__";
inline constexpr std::string_view name_not_utf8 =
    "PyModule_GetName expected to return utf8, got invalid bytes";
inline constexpr std::string_view type_missing = "Exception type missing";
inline constexpr std::string_view value_missing = "Exception value missing";
inline constexpr std::string_view class_failed = "Failed to initialize new exception type.";
inline constexpr std::string_view resumed = "Unwrapped panic from Python code";
inline constexpr std::string_view method_memory = "out of memory for a method definition";
inline constexpr std::string_view foreign_exception =
    "a C++ exception other than an internal fault reached the boundary";
inline constexpr std::string_view escaped_while_raising =
    "a C++ exception escaped while a fault was being raised";

inline constexpr std::string_view format_failed =
    "a formatting trait implementation returned an error";
inline constexpr std::string_view keyword_str_reason = ": str() of a keyword name raised";
inline constexpr std::string_view argument_str_reason =
    ": str() of the TypeError raised while converting an argument";
inline constexpr std::string_view keyword_str_failed = joined<format_failed, keyword_str_reason>;
inline constexpr std::string_view argument_str_failed = joined<format_failed, argument_str_reason>;

// --- the errors the module raises ---------------------------------------------

inline constexpr std::string_view out_of_range = "out of range integral type conversion attempted";
inline constexpr std::string_view once_per_process =
    "kiv modules may only be initialized once per interpreter process";
inline constexpr std::string_view name_has_nul = "Function name cannot contain NUL byte.";
inline constexpr std::string_view doc_has_nul = "Document cannot contain NUL byte.";
inline constexpr std::string_view all_not_a_list = "__all__ of the module is not a list";
inline constexpr std::string_view name_not_a_str = "__name__ of the function is not a str";

// --- the interpreter's own texts, repeated -------------------------------------

// Its SystemError for a failure that set no exception.
inline constexpr std::string_view no_exception_set =
    "attempted to fetch exception but none was set";
// Its TypeError for raising what is neither an exception class nor an
// instance (Python/ceval.c, 3.9 to 3.15).
inline constexpr std::string_view not_an_exception = "exceptions must derive from BaseException";
// PyNumber_Index's refusal of an object whose type has no __index__, around
// the type's name: "'%.200s' object cannot be interpreted as an integer"
// (Objects/abstract.c, 3.9 to 3.15; host_version.hpp says where it holds).
inline constexpr std::string_view index_refusal_start = "'";
inline constexpr std::string_view index_refusal_end =
    "' object cannot be interpreted as an integer";

} // namespace kiv::texts
