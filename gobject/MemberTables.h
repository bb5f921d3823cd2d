// The object's properties and the control's events it raises as signals,
// one table each, keyed by its enum. A new property or event is one key and
// one row; the checks beside each table say when the two disagree.
#pragma once

#include "downloader/Identifiers.h"
#include "gobject/KeyedTable.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace dl::binding {

enum class Prop {
    Url,
    Chunk,
    SaveLocation,
    KeepType,
    OnlineCheck,
    PromptOverwrite,
    Rollback,
    InDL,
    AResume,
    CPause,
    CCancel,
    ResumeSupported,
    Connected,
    FileExists,
    FileSize,
    BytesReceived,
    ErrorCause,
    ErrorKind,
    Count
};

// Size: a 64-bit figure, read from the control's 64-bit member when it has
// one and from its Long member (or the last event's figure) when not.
enum class PropKind { Text, Long, Flag, Size };

struct PropInfo {
    Prop key;
    const char* name;
    com::DispId id;
    PropKind kind;
    bool writable;
    bool persisted;
    const char* blurb;
    std::int64_t minimum, maximum, fallback; // the control's range and default (Long and Size)
    const char* text; // the control's default (Text)
};

inline constexpr std::int64_t kLongMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kLongMax = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kSizeMax = std::numeric_limits<std::int64_t>::max();

// clang-format off
inline constexpr auto kProps = std::to_array<PropInfo>({
    {Prop::Url, "url", ids::disp::kUrl, PropKind::Text, true, true, "Address of the file to fetch", 0, 0, 0,
     DL_DEFAULT_URL},
    {Prop::Chunk, "chunk", ids::disp::kChunk, PropKind::Long, true, true, "Bytes asked per read", kLongMin, kLongMax,
     1024, nullptr},
    {Prop::SaveLocation, "save-location", ids::disp::kSaveLocation, PropKind::Text, true, true,
     "Path of the file to write", 0, 0, 0, "C:\\File1.tmp"},
    {Prop::KeepType, "keep-type", ids::disp::kKeepType, PropKind::Flag, true, true,
     "Give the file the address's extension", 0, 0, 0, nullptr},
    {Prop::OnlineCheck, "online-check", ids::disp::kOnlineCheck, PropKind::Flag, true, true,
     "Test the connection first", 0, 0, 0, nullptr},
    {Prop::PromptOverwrite, "prompt-overwrite", ids::disp::kPromptOverwrite, PropKind::Flag, true, true,
     "Ask before replacing a file", 0, 0, 0, nullptr},
    {Prop::Rollback, "rollback", ids::disp::kRollback, PropKind::Long, true, false, "A number kept for the host",
     kLongMin, kLongMax, 0, nullptr},
    {Prop::InDL, "in-dl", ids::disp::kInDL, PropKind::Flag, false, false, "A download loop is writing", 0, 0, 0,
     nullptr},
    {Prop::AResume, "a-resume", ids::disp::kAResume, PropKind::Flag, false, false, "The server can resume", 0, 0, 0,
     nullptr},
    {Prop::CPause, "c-pause", ids::disp::kCPause, PropKind::Flag, false, false, "A pause is requested", 0, 0, 0,
     nullptr},
    {Prop::CCancel, "c-cancel", ids::disp::kCCancel, PropKind::Flag, false, false, "A cancel is requested", 0, 0, 0,
     nullptr},
    {Prop::ResumeSupported, "resume-supported", ids::disp::kResumeSupported, PropKind::Flag, false, false,
     "The server can resume", 0, 0, 0, nullptr},
    {Prop::Connected, "connected", ids::disp::kConnected, PropKind::Flag, false, false,
     "Result of the connection test", 0, 0, 0, nullptr},
    {Prop::FileExists, "file-exists", ids::disp::kFileExists, PropKind::Flag, false, false,
     "The header request found the file", 0, 0, 0, nullptr},
    {Prop::FileSize, "file-size", ids::disp::kFileSize64, PropKind::Size, false, false,
     "Size of the remote file, 0 when unknown", 0, kSizeMax, 0, nullptr},
    {Prop::BytesReceived, "bytes-received", ids::disp::kBytesWritten64, PropKind::Size, false, false,
     "Bytes of the file written so far", 0, kSizeMax, 0, nullptr},
    {Prop::ErrorCause, "error-cause", ids::disp::kErrorCause, PropKind::Text, false, false,
     "Why the last long method failed", 0, 0, 0, ""},
    {Prop::ErrorKind, "error-kind", ids::disp::kErrorKind, PropKind::Long, false, false,
     "What kind of failure that was", ids::error_kind::kNone, ids::error_kind::kCancelled, 0, nullptr},
});
// clang-format on
static_assert(kProps.size() == kKeyCount<Prop>, "kProps needs a row for every Prop");
static_assert(keyedInOrder(kProps), "kProps lists its rows in the order of Prop");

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

enum class EventArg { None, Long, Text };

struct EventInfo {
    Event key;
    com::DispId id;
    const char* name;
    EventArg arg;
};

inline constexpr auto kEvents = std::to_array<EventInfo>({
    {Event::DLComplete, ids::event::kDLComplete, "dl-complete", EventArg::None},
    {Event::DLError, ids::event::kDLError, "dl-error", EventArg::Text},
    {Event::DLECode, ids::event::kDLECode, "dl-ecode", EventArg::Long},
    {Event::RecievedBytes, ids::event::kRecievedBytes, "recieved-bytes", EventArg::Long},
    {Event::Percent, ids::event::kPercent, "percent", EventArg::Long},
    {Event::StatusChange, ids::event::kStatusChange, "status-change", EventArg::Text},
    {Event::Rate, ids::event::kRate, "rate", EventArg::Text},
    {Event::TimeLeft, ids::event::kTimeLeft, "time-left", EventArg::Text},
    {Event::ConnectionState, ids::event::kConnectionState, "connection-state", EventArg::Text},
});
static_assert(kEvents.size() == kKeyCount<Event>, "kEvents needs a row for every Event");
static_assert(keyedInOrder(kEvents), "kEvents lists its rows in the order of Event");

constexpr const EventInfo& eventInfo(Event event) { return kEvents[indexOf(event)]; }

// The event the control raises as `id`; none for one the object does not pass on.
constexpr std::optional<Event> eventOf(com::DispId id)
{
    for (const EventInfo& e : kEvents)
        if (e.id == id)
            return e.key;
    return std::nullopt;
}

} // namespace dl::binding
