// The fixed identifiers of the Downloader library: its type library, classes,
// interfaces, dispatch identifiers and event identifiers. Hosts are built
// against these; they never change between builds.
#pragma once

#include "downloader/Component.h"

namespace dl::ids {

using com::operator""_guid;

inline constexpr com::Guid kLibId = "{BDD26129-F843-49A1-8D65-0CAC0EDEDF31}"_guid;
inline constexpr com::Guid kClsidDownLoad = "{F92590F9-59BE-4545-A7A0-868B6A18C12D}"_guid;
inline constexpr com::Guid kIidDownLoad = "{3F9526CB-9AAC-4318-B822-58EACF366278}"_guid; // _DownLoad
inline constexpr com::Guid kIidDownLoadEvents = "{E20CA482-10F8-4A04-8DEE-F1BA25B6B97F}"_guid; // __DownLoad
inline constexpr com::Guid kClsidPropertiesPage = "{D3C15C8E-590C-4EE3-9F38-4D3F44B5E42B}"_guid;
inline constexpr com::Guid kIidPropertiesPage = "{D185E2D3-D613-4A20-9885-6A0B35939E12}"_guid;
inline constexpr com::Guid kClsidAboutPage = "{031DEE92-803E-499A-BB1D-BBD5E6FAA804}"_guid;
inline constexpr com::Guid kIidAboutPage = "{4C21D40D-CBE2-412F-8E21-54E879A30C22}"_guid;

inline constexpr char kProgIdDownLoad[] = "Downloader.DownLoad";

// _DownLoad members.
namespace disp {
inline constexpr com::DispId kSaveLocation = 0x68030000;
inline constexpr com::DispId kChunk = 0x68030001;
inline constexpr com::DispId kUrl = 0x68030002;
inline constexpr com::DispId kFileSize = 0x68030003;
inline constexpr com::DispId kFileExists = 0x68030004;
inline constexpr com::DispId kKeepType = 0x68030005;
inline constexpr com::DispId kOnlineCheck = 0x68030006;
inline constexpr com::DispId kPromptOverwrite = 0x68030007;
inline constexpr com::DispId kConnected = 0x68030008;
inline constexpr com::DispId kResumeSupported = 0x68030009;
inline constexpr com::DispId kRollback = 0x6803000A;
inline constexpr com::DispId kCCancel = 0x6803000B;
inline constexpr com::DispId kCPause = 0x6803000C;
inline constexpr com::DispId kAResume = 0x6803000D;
inline constexpr com::DispId kInDL = 0x6803000E;
inline constexpr com::DispId kDownLoad = 0x60030013;
inline constexpr com::DispId kGetFileInformation = 0x60030014;
inline constexpr com::DispId kCancel = 0x60030015;
inline constexpr com::DispId kDLResume = 0x6003001A;
inline constexpr com::DispId kPause = 0x6003001B;

// GetFileInformation, DownLoad and DLResume called while one of the three
// runs on the control (from a handler nested in it) do nothing and raise no
// event: invoke returns hr::kBusy, and the running call goes on untouched.

// Extensions outside the fixed table; older hosts never bind them.
// ErrorCause (get, Text): one line saying why the last long method failed,
// empty after a success; cleared when a new request starts.
inline constexpr com::DispId kErrorCause = 0x68030100;
// ErrorKind (get, Long): what kind of failure that was, one of error_kind
// below, for hosts that tell failures apart (a script's exit status).
inline constexpr com::DispId kErrorKind = 0x68030101;
// AnySize (get and let, Flag; not persisted, default False): set before
// GetFileInformation to lift the Long limits. Counts then run in 64 bits, a
// reply without a Content-Length is taken when its framing shows where it
// ends, and the Long members and events hold at 2147483647 past it.
inline constexpr com::DispId kAnySize = 0x68030102;
// FileSize64 (get, Int64): the whole size of the remote file; -1 while the
// reply gave none (AnySize only). FileSize keeps its Long meaning.
inline constexpr com::DispId kFileSize64 = 0x68030103;
// BytesWritten64 (get, Int64): bytes of the file written so far, the whole
// figure behind RecievedBytes, a resume's existing length included.
inline constexpr com::DispId kBytesWritten64 = 0x68030104;
// StrictResume (get and let, Flag; not persisted, default False): DLResume
// continues a part only where a validator binds it to the reply (the part's
// strong ETag or Last-Modified date, sent back by the server), and otherwise
// fetches the whole file again. For a host's own automatic retries, which
// must never join two versions of a file.
inline constexpr com::DispId kStrictResume = 0x68030105;
// ResumeUnverified (get, Flag): the last DLResume continued a part that no
// validator showed to be of the server's version (the server sent none).
inline constexpr com::DispId kResumeUnverified = 0x68030106;
// Request settings (get and let; not persisted; a classic host never sets
// them). Each takes effect at the next request. Unset, the timeouts and the
// CA file are those of the environment (DOWNLOADER_HEADER_TIMEOUT,
// DOWNLOADER_STALL_TIMEOUT, DOWNLOADER_CA_FILE), else the library's defaults;
// a value the control cannot use fails the next long method with kind Other
// and a cause that names it, instead of being replaced by a default.
// HeaderTimeout, StallTimeout (Long, seconds; 0: unset).
inline constexpr com::DispId kHeaderTimeout = 0x68030107;
inline constexpr com::DispId kStallTimeout = 0x68030108;
// CaFile (Text; empty: unset): the certificate authorities to trust instead of the system's.
inline constexpr com::DispId kCaFile = 0x68030109;
// RequestHeaders (Text): "Name: value" lines, separated by CR LF, added to
// every request; a line the transfer must own (Range, Host...) is refused.
inline constexpr com::DispId kRequestHeaders = 0x6803010A;
// UserAgent, Referrer (Text; empty: the library's user agent, no referrer).
inline constexpr com::DispId kUserAgent = 0x6803010B;
inline constexpr com::DispId kReferrer = 0x6803010C;
// CookieFile (Text): a Netscape cookie file read into the transfer's cookie
// engine, so each cookie goes only to its own host and path.
inline constexpr com::DispId kCookieFile = 0x6803010D;
// Cookies (Text): "name=value; name2=value2", the cookies of the address's
// own host (as a browser hands them over), sent only there.
inline constexpr com::DispId kCookies = 0x6803010E;
// RateLimit (Int64, bytes a second; 0: none).
inline constexpr com::DispId kRateLimit = 0x6803010F;
// StatusCode (get, Long): the HTTP status of the last reply; 0 when none came.
inline constexpr com::DispId kStatusCode = 0x68030110;
// ContentDisposition (get, Text): the Content-Disposition header of the last
// reply, as the server sent it; empty when it sent none. A host that names
// the file from it cuts the name to its last path element first.
inline constexpr com::DispId kContentDisposition = 0x68030111;
// UserName, Password (get and let, Text; not persisted; empty: none): the
// sign-in (HTTP Basic) for the address's own server, taken at each request as
// the request settings above are; libcurl sends it to no other host or port
// that a redirect leads to. Password reads back empty: the control hands no
// password out, and no cause, event or file of its names it. A UserName with
// a colon, or a Password without a UserName, fails the next long method.
inline constexpr com::DispId kUserName = 0x68030112;
inline constexpr com::DispId kPassword = 0x68030113;
// Netrc (get and let, Flag; not persisted, default False): where no UserName
// is set (nor one in the address), the sign-in for the address's host from
// the user's ~/.netrc, as libcurl reads it.
inline constexpr com::DispId kNetrc = 0x68030114;
// Checksum (get and let, Text; not persisted; empty: none): "sha-256=HEX"
// (also sha-1, sha-224, sha-384, sha-512; the name in any letter case), the
// digest the whole file must have. It is computed while the body is written,
// over the existing part too on a DLResume. A file that does not match is not
// put in place: an earlier copy stays as it was, the bytes stay in NAME.part,
// DLComplete is not raised, and the long method fails (DLECode 1, kind
// Other) with the cause "checksum mismatch: expected X, got Y". A text that
// is no such checksum fails the next long method. Without one, the control
// writes as a classic host expects.
inline constexpr com::DispId kChecksum = 0x68030115;
// Abandon (method): Cancel, and a wait for reply headers ends at once too:
// its request is dropped, and the method ends as a cancel does there
// (DLECode 4). Cancel itself is seen only once the headers arrive; a host
// that must not wait for a silent server (its object goes away, its user
// gave up) calls this instead.
inline constexpr com::DispId kAbandon = 0x60030100;
} // namespace disp

namespace error_kind {
inline constexpr std::int32_t kNone = 0; // the last long method did not fail
inline constexpr std::int32_t kOther = 1; // none of the kinds below (a setting refused, an overflow)
inline constexpr std::int32_t kFile = 2; // a file or folder that cannot be written or read
inline constexpr std::int32_t kNetwork = 3; // no connection, a name that does not resolve, a refused, reset or
    // stalled connection, a body cut short
inline constexpr std::int32_t kTls = 4; // the secure connection or its certificate check
inline constexpr std::int32_t kReply = 5; // the server answered, but not with the file
inline constexpr std::int32_t kCancelled = 6; // Cancel
} // namespace error_kind

// __DownLoad events.
namespace event {
inline constexpr com::DispId kDLComplete = 1;
inline constexpr com::DispId kDLError = 2;
inline constexpr com::DispId kDLECode = 3;
inline constexpr com::DispId kRecievedBytes = 4;
inline constexpr com::DispId kPercent = 5;
inline constexpr com::DispId kStatusChange = 6;
inline constexpr com::DispId kRate = 7;
inline constexpr com::DispId kTimeLeft = 8;
inline constexpr com::DispId kConnectionState = 9;
} // namespace event

// Registered traits of the control class.
inline constexpr unsigned kMiscStatus = 0x24591;
inline constexpr int kToolboxBitmap = 30000;

} // namespace dl::ids
