// Property bags in memory and in their text file form.
#include "downloader/PropertyBag.h"

#include "platform/runtime/FileReplace.h"
#include "downloader/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace dl::com {

// Entries are kept as name and value pairs in one list that every lookup walks from the front.
// Saving turns that list into text, one line per entry, and replaces the file with it; loading
// checks and reads the file, splits it into lines, runs a Parser over each and stores the results
// with set. A name that is not in the list reads as the caller's default, so a missing file, which
// loads as an empty bag, gives defaults throughout.
Variant MemoryPropertyBag::read(std::u16string_view name, const Variant& defaultValue)
{
    const Variant* v = find(name);
    return v ? *v : defaultValue;
}

// A value equal to its default is not stored, and an entry left from before is removed: writing 5
// with default 5 leaves nothing, and a later read returns whatever default it is given.
void MemoryPropertyBag::write(std::u16string_view name, const Variant& value, const Variant& defaultValue)
{
    if (value == defaultValue) {
        std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
        return;
    }
    set(name, value);
}

// Errors are collected beside the entries and are not part of the serialized text.
void MemoryPropertyBag::addError(std::u16string_view name, std::u16string_view description)
{
    errors_.emplace_back(name, description);
}

// Overwrites in place, so a name stays unique and keeps its first position. Unlike write, it
// stores a value without comparing it to a default.
void MemoryPropertyBag::set(std::u16string_view name, Variant value)
{
    for (auto& e : entries_) {
        if (e.first == name) {
            e.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::u16string(name), std::move(value));
}

// The pointer leads into the bag's own storage: use it before the bag is changed. Null means the
// name is absent, which differs from an entry holding an Empty value.
const Variant* MemoryPropertyBag::find(std::u16string_view name) const
{
    for (const auto& e : entries_)
        if (e.first == name)
            return &e.second;
    return nullptr;
}

namespace {

void appendQuoted(std::string& out, std::u16string_view s)
{
    static const char* kHex = "0123456789ABCDEF";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        // A high surrogate counts as a pair only with a low one right after it. D83D DE00 goes out
        // as one UTF-8 character; a lone D83D has no UTF-8 form and is escaped, so that it
        // survives the round trip.
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
        if (c == u'"' || c == u'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF && !pair)) {
            out += "\\u";
            // Four hex digits, highest first: 0x1F becomes 001F, the fixed length that quoted()
            // expects.
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHex[(c >> shift) & 0xF]);
        } else if (pair) {
            out += toUtf8(s.substr(i, 2));
            // The low half went out with the high one and must not be visited again as a lone
            // surrogate.
            ++i;
        } else {
            out += toUtf8(s.substr(i, 1));
        }
    }
    out.push_back('"');
}

template <class T>
std::string shortest(T v)
{
    // The shortest form that reads back to the same value takes at most 24 characters for a
    // double, so the buffer cannot run out. Keeping T matters: the float 0.1 gives 0.1, not the
    // longer digits of its double.
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, p);
}

// A cursor over one line. It only views the text, which must outlive it; each method takes up
// where the last one stopped, and failures carry the line number.
class Parser {
public:
    Parser(std::string_view line, int number) : s_(line), line_(number) {}

    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("property bag line " + std::to_string(line_) + ": " + what);
    }
    void skipBlanks()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t'))
            ++pos_;
    }
    bool atEnd()
    {
        skipBlanks();
        return pos_ >= s_.size();
    }
    std::u16string quoted()
    {
        skipBlanks();
        if (pos_ >= s_.size() || s_[pos_] != '"')
            fail("expected a quoted text");
        ++pos_;
        std::u16string out;
        std::string run; // unescaped UTF-8 bytes waiting to be decoded
        auto flush = [&] {
            out += fromUtf8(run);
            run.clear();
        };
        while (true) {
            if (pos_ >= s_.size())
                fail("unterminated text");
            const char c = s_[pos_++];
            if (c == '"')
                break;
            if (c != '\\') {
                run.push_back(c);
                continue;
            }
            // The bytes before the escape are decoded first to keep the order. This cannot split a
            // character, since a backslash byte never occurs inside a UTF-8 sequence.
            flush();
            if (pos_ >= s_.size())
                fail("unterminated escape");
            const char e = s_[pos_++];
            switch (e) {
            case '"': out.push_back(u'"'); break;
            case '\\': out.push_back(u'\\'); break;
            case 'n': out.push_back(u'\n'); break;
            case 'r': out.push_back(u'\r'); break;
            case 't': out.push_back(u'\t'); break;
            case 'u': {
                // from_chars below is given a fixed end four bytes on, so they must be known to
                // exist.
                if (pos_ + 4 > s_.size())
                    fail("short \\u escape");
                unsigned v = 0;
                auto [p, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
                // All four must be hex digits: 12G4 stops after two and is refused.
                if (ec != std::errc{} || p != s_.data() + pos_ + 4)
                    fail("bad \\u escape");
                pos_ += 4;
                // Surrogate halves are appended as they are, which restores a lone one.
                out.push_back(static_cast<char16_t>(v));
                break;
            }
            default: fail(std::string("unknown escape \\") + e);
            }
        }
        flush();
        return out;
    }
    // Returns an empty string at the end of the line; the callers then report a bad number or an
    // unknown type.
    std::string word()
    {
        skipBlanks();
        const std::size_t b = pos_;
        while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t')
            ++pos_;
        return std::string(s_.substr(b, pos_ - b));
    }
    // The whole word must be a number that fits T: 12x is refused, and so is 70000 for a Flag's 16
    // bits.
    template <class T>
    T number()
    {
        const std::string w = word();
        T v{};
        auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (w.empty() || ec != std::errc{} || p != w.data() + w.size())
            fail("bad number '" + w + "'");
        return v;
    }

private:
    std::string_view s_;
    int line_;
    std::size_t pos_ = 0;
};

} // namespace

std::string serializePropertyBag(const MemoryPropertyBag& bag)
{
    std::string out = "# property bag\n";
    for (const auto& [name, value] : bag.entries()) {
        appendQuoted(out, name);
        out += ' ';
        // The type word must be one that parsePropertyBag compares against, or the saved file
        // cannot be loaded again.
        out += typeName(value.type());
        switch (value.type()) {
        case VarType::Empty: break;
        case VarType::Flag: out += ' ' + std::to_string(value.get<Flag>()->value); break;
        case VarType::Long: out += ' ' + std::to_string(*value.get<std::int32_t>()); break;
        case VarType::Single: out += ' ' + shortest(*value.get<float>()); break;
        case VarType::Double: out += ' ' + shortest(*value.get<double>()); break;
        case VarType::Int64: out += ' ' + std::to_string(*value.get<std::int64_t>()); break;
        case VarType::Text:
            out += ' ';
            appendQuoted(out, *value.get<std::u16string>());
            break;
        }
        out += '\n';
    }
    return out;
}

MemoryPropertyBag parsePropertyBag(std::string_view text)
{
    MemoryPropertyBag bag;
    int number = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Blank and comment lines count too, so that the number in a message matches the line in
        // an editor.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Parser p(line, number);
        // A comment needs # as its first non-blank character; one inside a quoted name comes after
        // the quote and is kept.
        if (p.atEnd() || line.find_first_not_of(" \t") == line.find('#'))
            continue;
        std::u16string name = p.quoted();
        const std::string type = p.word();
        Variant value;
        if (type == "Empty")
            value = Variant();
        else if (type == "Flag")
            value = Flag{p.number<std::int16_t>()};
        else if (type == "Long")
            value = p.number<std::int32_t>();
        else if (type == "Single")
            value = p.number<float>();
        else if (type == "Double")
            value = p.number<double>();
        else if (type == "Text")
            value = p.quoted();
        else if (type == "Int64")
            value = p.number<std::int64_t>();
        else
            p.fail("unknown type '" + type + "'");
        if (!p.atEnd())
            p.fail("unexpected text after the value");
        // With a name given twice, the later line wins.
        bag.set(name, std::move(value));
    }
    return bag;
}

MemoryPropertyBag loadPropertyBagFile(const std::filesystem::path& path)
{
    // Non-blocking, so that a FIFO of that name cannot hold the reader up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return {};
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(err));
    }
    std::string bytes;
    try {
        // Asks the open descriptor, not the path, so that the file checked is the one read.
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            throw std::runtime_error(path.string() + " is not a regular file");
        // A bag holds a few settings; anything larger is no bag, and is not
        // read into memory.
        if (st.st_size > static_cast<off_t>(kMaxPropertyBagFileBytes))
            throw std::runtime_error(path.string() + " is larger than 1 MiB: not a property bag");
        char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
            if (n == 0)
                break;
            bytes.append(buf, static_cast<std::size_t>(n));
            // Checked again while reading, because the file may have grown since its size was
            // taken.
            if (bytes.size() > kMaxPropertyBagFileBytes)
                throw std::runtime_error(path.string() + " is larger than 1 MiB: not a property bag");
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    try {
        return parsePropertyBag(bytes);
    } catch (const std::runtime_error& e) {
        // Puts the path before the parser's message, which knows only the line.
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

// Gives the file that a save should replace: renaming over the link itself would turn it into a
// plain file. A name that does not exist ends the walk and is returned, so a new bag can be
// created there.
std::filesystem::path propertyBagTarget(const std::filesystem::path& path)
{
    std::filesystem::path target = path;
    std::error_code ec;
    // As editors do: a link is followed, and its target is replaced; but not
    // a link that another user made (root's aside), which in a shared folder
    // would have the user replace a file of their own that it names.
    struct stat link {};
    // The 40 hops bound a circle of links. The owner is checked at each hop, not just the first.
    for (int hops = 0; hops < 40 && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode); ++hops) {
        if (link.st_uid != ::geteuid() && link.st_uid != 0)
            throw std::runtime_error("A link of another user (uid " + std::to_string(link.st_uid) +
                                     ") is not followed: " + target.string());
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec)
            break;
        // A relative link counts from its own folder: /a/bag pointing to ../b/bag gives
        // /a/../b/bag.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

void savePropertyBagFile(const std::filesystem::path& path, const MemoryPropertyBag& bag)
{
    const std::filesystem::path target = propertyBagTarget(path);
    // A bag keeps the permissions it had; a new one is readable by all.
    struct stat st {};
    // The replacement is a new file, so the old permission bits have to be handed over; the mask
    // drops the file type bits.
    const ::mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    replaceFile(target, serializePropertyBag(bag), mode, "the property bag");
}

} // namespace dl::com
