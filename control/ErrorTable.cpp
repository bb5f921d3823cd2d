// The error table.
#include "control/ErrorTable.h"

#include "downloader/Identifiers.h"

#include <cstddef>
#include <iterator>

namespace dl {

namespace {

using E = ErrorEvent;
namespace K = ids::error_kind;

// The default cause of rows that have no wording of their own; it matters only where the raiser
// passes no cause, as failDownload does pass one.
constexpr std::u16string_view kUnknown = u"Unknown failure";

// clang-format off
constexpr ErrorInfo kTable[] = {
    {Failure::Download, 1, u"Error Downloading File from : ", true, u"Download Aborted Due To Error In Download!",
     {E::Error, E::Status, E::Code}, 3, kUnknown, false, K::kOther},
    {Failure::NotFound, 2, u"File Not Found!", false, u"File Not Found!", {E::Error, E::Status, E::Code}, 3,
     kUnknown, false, K::kReply},
    {Failure::Headers, 3, u"Error Reading File Headers.", false, u"Error Reading File Headers!",
     {E::Error, E::Status, E::Code}, 3, kUnknown, false, K::kReply},
    {Failure::CancelledHeaders, 4, u"", false, u"cancelled.", {E::Code, E::Status, E::Status}, 2,
     u"Cancelled", false, K::kCancelled},
    {Failure::Cancelled, 4, u"", false, u"Cancelled.", {E::Code, E::Status, E::Status}, 2,
     u"Cancelled", false, K::kCancelled},
    {Failure::NoConnection, 5, u"No Connection Found!", false, u"Download aborted, no connection present!",
     {E::Code, E::Error, E::Status}, 3, u"No network connection found", false, K::kNetwork},
    {Failure::ResumeFileMissing, 6, u"Resume File Not Found!", false, u"Resume File Not Found, Aborting Download!",
     {E::Error, E::Code, E::Status}, 3, u"No file to resume: ", true, K::kFile},
    {Failure::ResumeUnsupported, 7, u"Resume Not Supported!", false, u"Resume NotSupported, Aborting Download!",
     {E::Error, E::Code, E::Status}, 3, u"The server did not speak HTTP/1.1, so it cannot resume", false, K::kReply},
    {Failure::Unauthorized, 401, u"Unauthorized Access!", false, u"Unauthorized Access, Download Terminated!",
     {E::Status, E::Code, E::Error}, 3, kUnknown, false, K::kReply},
    {Failure::Forbidden, 403, u"Access Denied!", false, u"Access Denied, Download Terminated!",
     {E::Status, E::Code, E::Error}, 3, kUnknown, false, K::kReply},
};
// clang-format on

// errorInfo reads a failure's row by its value: a row for each, in its order.
constexpr bool rowsInOrder()
{
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        if (kTable[i].failure != static_cast<Failure>(i))
            return false;
    return true;
}
static_assert(std::size(kTable) == static_cast<std::size_t>(kLastFailure) + 1, "a row for every Failure");
static_assert(rowsInOrder(), "the rows in the order of Failure");

} // namespace

const ErrorInfo& errorInfo(Failure f) { return kTable[static_cast<std::size_t>(f)]; }

} // namespace dl
