// The object's properties and the control's events it raises as signals,
// one table each, keyed by its enum. A new property or event is one key and
// one row; the checks beside each table say when the two disagree. A
// property names the control's by the typed client's DownLoadProperty.
#pragma once

#include "downloader/DownLoadClient.h"
#include "gobject/KeyedTable.h"

#include <array>
#include <cstdint>
#include <limits>

namespace dl::binding {

// Describes the control's properties and events as compile-time data, so that code handling them
// can look up a row instead of branching on each member. A key's numeric value is also its row's
// position: propInfo() and eventInfo() index the arrays directly, with no search. The same
// numbering sizes and indexes the Host's PropSet bits and its readOnly_ array, so reordering keys
// means reordering rows as well. A row's kind or arg tells which of its other fields, or which
// part of a delivered event, carries the value. Everything here is constant, so there is no state
// to set up or guard.
enum class Prop {
    Url,
    Chunk,
    SaveLocation,
    KeepType,
    OnlineCheck,
    PromptOverwrite,
    Rollback,
    InDL,
    // Kept apart from ResumeSupported although both rows carry the same blurb: each maps to its
    // own DownLoadProperty, so each is read and notified separately.
    AResume,
    CPause,
    CCancel,
    ResumeSupported,
    Connected,
    FileExists,
    // This row and BytesReceived name the control's 64-bit members (FileSize64, BytesWritten64),
    // which is why their kind is Size and not Long.
    FileSize,
    BytesReceived,
    ErrorCause,
    ErrorKind,
    HeaderTimeout,
    StallTimeout,
    CaFile,
    RequestHeaders,
    UserAgent,
    Referrer,
    CookieFile,
    Cookies,
    RateLimit,
    StatusCode,
    UserName,
    Password,
    Netrc,
    Checksum,
    Connections,
    ContentDisposition,
    // Not a property but the number of them: with Url at 0 and ContentDisposition at 33 it is 34.
    // It must stay last, since a key placed after it would not be counted by kKeyCount.
    Count
};

// Size: a 64-bit figure, read from the control's 64-bit member when it has
// one and from its Long member (or the last event's figure) when not.
// Int64: the control's own 64-bit member.
enum class PropKind { Text, Long, Flag, Size, Int64 };

// One row of kProps. The name and text pointers refer to string literals, so a row owns nothing
// and may be copied freely.
struct PropInfo {
    Prop key;
    const char* name;
    DownLoadProperty property;
    // Decides which of the last fields mean something: Text rows use text and leave the three
    // numbers 0, while Long, Size and Int64 rows use the numbers and leave text null.
    PropKind kind;
    // When false, the Host keeps the last notified value in readOnly_ to find out whether the
    // property changed.
    bool writable;
    // True in the first six rows only, the settings that a property bag holds. Rollback is
    // writable but not persisted, so one flag does not follow from the other.
    bool persisted;
    const char* blurb;
    // 64 bits wide for all kinds, so a Long row's limits must be narrowed to 32 bits where a
    // 32-bit range is needed.
    std::int64_t minimum, maximum, fallback; // the control's range and default (Long, Size and Int64)
    // Null in rows of other kinds, whereas a Text row with no default has "" here; test the kind
    // before using it as a string.
    const char* text; // the control's default (Text)
};

// The 32-bit limits, -2147483648 to 2147483647, held as 64-bit values to fit PropInfo. Writable
// Long rows use the full span, so that a setting such as chunk is not clamped before the control
// sees it.
inline constexpr std::int64_t kLongMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();
// Used by RateLimit, which accepts negative numbers too; the two Size rows start at 0 instead.
inline constexpr std::int64_t kSizeMin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kSizeMax = std::numeric_limits<std::int64_t>::max();

// clang-format off
inline constexpr auto kProps = std::to_array<PropInfo>({
    {Prop::Url, "url", DownLoadProperty::Url, PropKind::Text, true, true, "Address of the file to fetch", 0, 0, 0,
     DL_DEFAULT_URL},
    {Prop::Chunk, "chunk", DownLoadProperty::Chunk, PropKind::Long, true, true, "Bytes asked per read", kLongMin, kLongMax,
     1024, nullptr},
    {Prop::SaveLocation, "save-location", DownLoadProperty::SaveLocation, PropKind::Text, true, true,
     "Path of the file to write", 0, 0, 0, "C:\\File1.tmp"},
    {Prop::KeepType, "keep-type", DownLoadProperty::KeepType, PropKind::Flag, true, true,
     "Give the file the address's extension", 0, 0, 0, nullptr},
    {Prop::OnlineCheck, "online-check", DownLoadProperty::OnlineCheck, PropKind::Flag, true, true,
     "Test the connection first", 0, 0, 0, nullptr},
    {Prop::PromptOverwrite, "prompt-overwrite", DownLoadProperty::PromptOverwrite, PropKind::Flag, true, true,
     "Ask before replacing a file", 0, 0, 0, nullptr},
    {Prop::Rollback, "rollback", DownLoadProperty::Rollback, PropKind::Long, true, false, "A number kept for the host",
     kLongMin, kLongMax, 0, nullptr},
    {Prop::InDL, "in-dl", DownLoadProperty::InDL, PropKind::Flag, false, false, "A download loop is writing", 0, 0, 0,
     nullptr},
    {Prop::AResume, "a-resume", DownLoadProperty::AResume, PropKind::Flag, false, false, "The server can resume", 0, 0, 0,
     nullptr},
    {Prop::CPause, "c-pause", DownLoadProperty::CPause, PropKind::Flag, false, false, "A pause is requested", 0, 0, 0,
     nullptr},
    {Prop::CCancel, "c-cancel", DownLoadProperty::CCancel, PropKind::Flag, false, false, "A cancel is requested", 0, 0, 0,
     nullptr},
    {Prop::ResumeSupported, "resume-supported", DownLoadProperty::ResumeSupported, PropKind::Flag, false, false,
     "The server can resume", 0, 0, 0, nullptr},
    {Prop::Connected, "connected", DownLoadProperty::Connected, PropKind::Flag, false, false,
     "Result of the connection test", 0, 0, 0, nullptr},
    {Prop::FileExists, "file-exists", DownLoadProperty::FileExists, PropKind::Flag, false, false,
     "The header request found the file", 0, 0, 0, nullptr},
    {Prop::FileSize, "file-size", DownLoadProperty::FileSize64, PropKind::Size, false, false,
     "Size of the remote file, 0 when unknown", 0, kSizeMax, 0, nullptr},
    {Prop::BytesReceived, "bytes-received", DownLoadProperty::BytesWritten64, PropKind::Size, false, false,
     "Bytes of the file written so far", 0, kSizeMax, 0, nullptr},
    {Prop::ErrorCause, "error-cause", DownLoadProperty::ErrorCause, PropKind::Text, false, false,
     "Why the last long method failed", 0, 0, 0, ""},
    {Prop::ErrorKind, "error-kind", DownLoadProperty::ErrorKind, PropKind::Long, false, false,
     "What kind of failure that was", ids::error_kind::kNone, ids::error_kind::kCancelled, 0, nullptr},
    // The request settings take any value; one the control cannot use fails
    // the next long method with a cause that names it.
    {Prop::HeaderTimeout, "header-timeout", DownLoadProperty::HeaderTimeout, PropKind::Long, true, false,
     "Seconds to wait for a reply's headers, 0 for the default", kLongMin, kLongMax, 0, nullptr},
    {Prop::StallTimeout, "stall-timeout", DownLoadProperty::StallTimeout, PropKind::Long, true, false,
     "Seconds to wait for the next byte of a body, 0 for the default", kLongMin, kLongMax, 0, nullptr},
    {Prop::CaFile, "ca-file", DownLoadProperty::CaFile, PropKind::Text, true, false,
     "Certificate authorities to trust instead of the system's", 0, 0, 0, ""},
    {Prop::RequestHeaders, "request-headers", DownLoadProperty::RequestHeaders, PropKind::Text, true, false,
     "Header lines added to every request", 0, 0, 0, ""},
    {Prop::UserAgent, "user-agent", DownLoadProperty::UserAgent, PropKind::Text, true, false,
     "The User-Agent sent, empty for the library's", 0, 0, 0, ""},
    {Prop::Referrer, "referrer", DownLoadProperty::Referrer, PropKind::Text, true, false,
     "The Referer sent, empty for none", 0, 0, 0, ""},
    {Prop::CookieFile, "cookie-file", DownLoadProperty::CookieFile, PropKind::Text, true, false,
     "A Netscape cookie file", 0, 0, 0, ""},
    {Prop::Cookies, "cookies", DownLoadProperty::Cookies, PropKind::Text, true, false,
     "Cookies of the address's own host", 0, 0, 0, ""},
    {Prop::RateLimit, "rate-limit", DownLoadProperty::RateLimit, PropKind::Int64, true, false,
     "Bytes a second at most, 0 for no limit", kSizeMin, kSizeMax, 0, nullptr},
    {Prop::StatusCode, "status-code", DownLoadProperty::StatusCode, PropKind::Long, false, false,
     "HTTP status of the last reply, 0 when none came", 0, 999, 0, nullptr},
    {Prop::UserName, "user-name", DownLoadProperty::UserName, PropKind::Text, true, false,
     "The user name to sign in with, empty for none", 0, 0, 0, ""},
    {Prop::Password, "password", DownLoadProperty::Password, PropKind::Text, true, false,
     "The password to sign in with; reads back empty", 0, 0, 0, ""},
    {Prop::Netrc, "netrc", DownLoadProperty::Netrc, PropKind::Flag, true, false,
     "Take the sign-in from ~/.netrc", 0, 0, 0, nullptr},
    {Prop::Checksum, "checksum", DownLoadProperty::Checksum, PropKind::Text, true, false,
     "sha-256=HEX (or sha-512, sha-1) that the file must have", 0, 0, 0, ""},
    {Prop::Connections, "connections", DownLoadProperty::Connections, PropKind::Long, true, false,
     "Connections one file may be fetched over, 1 to 16", kLongMin, kLongMax, 1, nullptr},
    {Prop::ContentDisposition, "content-disposition", DownLoadProperty::ContentDisposition, PropKind::Text, false,
     false, "The last reply's Content-Disposition, as sent", 0, 0, 0, ""},
});
// clang-format on
static_assert(kProps.size() == kKeyCount<Prop>, "kProps needs a row for every Prop");
// The row count alone would miss a swap: with the Url and Chunk rows exchanged there are still 34,
// but row 0 would carry key 1 and propInfo() would return the wrong row.
static_assert(keyedInOrder(kProps), "kProps lists its rows in the order of Prop");

// Precondition: a real key, never Prop::Count, which would index one past the end. The reference
// stays valid for the whole program, since kProps has static storage.
constexpr const PropInfo& propInfo(Prop prop) { return kProps[indexOf(prop)]; }

// The control's events that the object raises as signals of the same name.
enum class Event {
    DLComplete,
    DLError,
    DLECode,
    RecievedBytes,
    Percent,
    StatusChange,
    Rate,
    TimeLeft,
    ConnectionState,
    Count
};

// Tells which argument of HostSink::raised belongs to the signal: the number for Long, the text
// for Text, neither for None.
enum class EventArg { None, Long, Text };

struct EventInfo {
    Event key;
    // The spelling is part of the public interface, "recieved-bytes" included: handlers connect by
    // this string.
    const char* name;
    EventArg arg;
};

// The progress, message-box and input-box signals have no row, because they reach the sink through
// calls of their own and not through raised().
inline constexpr auto kEvents = std::to_array<EventInfo>({
    {Event::DLComplete, "dl-complete", EventArg::None},
    {Event::DLError, "dl-error", EventArg::Text},
    {Event::DLECode, "dl-ecode", EventArg::Long},
    {Event::RecievedBytes, "recieved-bytes", EventArg::Long},
    {Event::Percent, "percent", EventArg::Long},
    {Event::StatusChange, "status-change", EventArg::Text},
    {Event::Rate, "rate", EventArg::Text},
    {Event::TimeLeft, "time-left", EventArg::Text},
    {Event::ConnectionState, "connection-state", EventArg::Text},
});
static_assert(kEvents.size() == kKeyCount<Event>, "kEvents needs a row for every Event");
static_assert(keyedInOrder(kEvents), "kEvents lists its rows in the order of Event");

// As with propInfo(), Event::Count is out of range: the nine rows end at index 8.
constexpr const EventInfo& eventInfo(Event event) { return kEvents[indexOf(event)]; }

} // namespace dl::binding
