// The control's error codes with the texts, the event order, the cause and
// the kind of each: the one table every failure is raised from.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace dl {

enum class Failure {
    Download, // 1: inside the chunk loop or its preparation
    NotFound, // 2: the server answered 404
    Headers, // 3: requesting or reading the reply headers
    CancelledHeaders, // 4, as the header request reports it
    Cancelled, // 4, as the loops report it
    NoConnection, // 5
    ResumeFileMissing, // 6
    ResumeUnsupported, // 7
    Unauthorized, // 401
    Forbidden, // 403
};
// The last of them: a new failure goes before it or takes its place here,
// and gets its row in ErrorTable.cpp, which the compiler checks.
inline constexpr Failure kLastFailure = Failure::Forbidden;

enum class ErrorEvent { Error, Status, Code };

struct ErrorInfo {
    Failure failure;
    std::int32_t code;
    std::u16string_view errorText; // DLError; empty when the row raises none
    bool errorTextAppendsUrl;
    std::u16string_view statusText; // StatusChange
    std::array<ErrorEvent, 3> order;
    std::size_t eventCount;
    // ErrorCause where the raiser names none; the save location follows it
    // where `causeAppendsSaveLocation`.
    std::u16string_view defaultCause;
    bool causeAppendsSaveLocation;
    std::int32_t kind; // ErrorKind (an ids::error_kind) where the raiser gives none

    std::span<const ErrorEvent> events() const { return {order.data(), eventCount}; }
};

const ErrorInfo& errorInfo(Failure f);

} // namespace dl
