// The host's message reader and its replies.
#include "window/HostMessage.h"

#include "downloader/ContentDisposition.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dl::window {

namespace {

// Reads length-prefixed messages from a descriptor, turns their JSON into a checked hand-over
// request, and builds the replies. readHostFrame uses readExactly for the four length bytes and
// again for the body; the bytes of a whole message are what parseHostMessage takes, and it gives
// back either a request or an error sentence. The reply functions return bare JSON, which needs
// framed to put the length in front. Nothing is kept between calls but the descriptor's own
// position, so even an oversized body is read to its end.
enum class Read { Whole, End, Failed };

// Reads exactly `size` bytes into `to` (nullptr: drops them); End when the
// pipe ends first, with `got` saying how far it came.
Read readExactly(int fd, char* to, std::size_t size, std::size_t& got)
{
    char sink[16384];
    got = 0;
    while (got < size) {
        // Dropped bytes go through the sink in pieces: 40000 bytes take reads of at most 16384,
        // 16384 and 7232.
        const std::size_t want = to ? size - got : std::min(size - got, sizeof sink);
        const ssize_t n = ::read(fd, to ? to + got : sink, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Read::Failed;
        // A read of 0 bytes means the other end is closed. A size of 0 never gets here and counts
        // as Whole.
        if (n == 0)
            return Read::End;
        got += static_cast<std::size_t>(n);
    }
    return Read::Whole;
}

bool hasLineBreaker(std::string_view s) { return !extraProblem(s).empty(); }

bool isWebPage(std::string_view s) { return addressProblem(s).empty(); }

} // namespace

HostFrame readHostFrame(int fd)
{
    HostFrame f;
    char header[4];
    std::size_t got = 0;
    const Read h = readExactly(fd, header, sizeof header, got);
    if (h == Read::Failed) {
        f.outcome = HostFrame::Outcome::Failed;
        return f;
    }
    if (h == Read::End) {
        // No byte at all is a close between messages; one to three bytes are a header cut short.
        f.outcome = got == 0 ? HostFrame::Outcome::End : HostFrame::Outcome::Cut;
        return f;
    }
    std::memcpy(&f.length, header, sizeof f.length); // the machine's own byte order
    // Tested before the resize, so a huge length claims no memory. Exactly 1048576 bytes still
    // pass.
    const bool tooLong = f.length > kMaxHostMessage;
    if (!tooLong)
        f.bytes.resize(f.length);
    // A null target drops the body but still reads all of it; otherwise the next call would take
    // its leftover bytes for a length.
    const Read body = readExactly(fd, tooLong ? nullptr : f.bytes.data(), f.length, got);
    if (body != Read::Whole) {
        f.outcome = body == Read::Failed ? HostFrame::Outcome::Failed : HostFrame::Outcome::Cut;
        // A partial body is not handed out; length still tells what was announced.
        f.bytes.clear();
        return f;
    }
    f.outcome = tooLong ? HostFrame::Outcome::TooLong : HostFrame::Outcome::Message;
    return f;
}

std::string framed(std::string_view json)
{
    const auto length = static_cast<std::uint32_t>(json.size());
    // Room for the length comes first, then the text: the 11 bytes of {"ok":true} make 15 in all.
    std::string out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    out.append(json);
    return out;
}

HostMessage parseHostMessage(std::string_view json)
{
    HostMessage m;
    QJsonParseError parsed{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parsed);
    if (parsed.error != QJsonParseError::NoError) {
        m.error = "the message is no JSON: " + parsed.errorString().toStdString() + " at byte " +
                  std::to_string(parsed.offset);
        return m;
    }
    // Valid JSON may also be an array, which has no fields to look up.
    if (!doc.isObject()) {
        m.error = "the message is no JSON object";
        return m;
    }
    const QJsonObject o = doc.object();
    // A field the extension sends must be a string where it is given.
    std::string wrong;
    // Missing and null fields both give an empty string. A wrong type is noted in `wrong` and
    // checked once after all fields are read.
    const auto text = [&](const char* key) -> std::string {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return {};
        if (!v.isString()) {
            // Keeps the first wrong field, in the order they are read below.
            if (wrong.empty())
                wrong = std::string("\"") + key + "\" is no string";
            return {};
        }
        return v.toString().toStdString();
    };
    HandOverRequest r;
    r.url = text("url");
    std::string referrer = text("referrer");
    r.extras.userAgent = text("userAgent");
    r.extras.cookies = text("cookies");
    const std::string filename = text("filename");
    if (!wrong.empty()) {
        m.error = "the message's " + wrong;
        return m;
    }
    // Caught apart from addressProblem, which would call an empty address "not an http or https
    // address".
    if (r.url.empty()) {
        m.error = "the message names no address (\"url\")";
        return m;
    }
    if (const std::string why = addressProblem(r.url); !why.empty()) {
        m.error = "the address cannot be handed over: " + why;
        return m;
    }
    // The loop holds references, so nothing is copied. The error names the key and leaves the
    // value out, because it may be a cookie.
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"userAgent", r.extras.userAgent},
                                     {"cookies", r.extras.cookies},
                                     {"referrer", referrer}})
        if (hasLineBreaker(value)) {
            m.error = std::string("the message's \"") + key + "\" holds a control character";
            return m;
        }
    // A page that is no web page (a file, the browser's own) is nobody's business.
    r.extras.referrer = isWebPage(referrer) ? referrer : std::string();
    // The browser's name, made one file of the download folder; none left: the address and the reply name it.
    r.file = safeFileName(filename);
    // An empty name makes handOver use defaultFileName and mark the name as taken from the
    // address.
    if (!fileNameProblem(r.file).empty())
        r.file.clear();
    // Set last, so every early return above carries an error and no request.
    m.request = std::move(r);
    return m;
}

std::string okReply() { return QJsonDocument(QJsonObject{{"ok", true}}).toJson(QJsonDocument::Compact).toStdString(); }

std::string errorReply(std::string_view error)
{
    // Building the object through Qt escapes quotes and backslashes in the error text, so it
    // cannot break the JSON.
    const QJsonObject o{{"ok", false},
                        {"error", QString::fromUtf8(error.data(), static_cast<qsizetype>(error.size()))}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace dl::window
