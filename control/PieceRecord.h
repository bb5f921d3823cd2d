// Which bytes of a file fetched in pieces are written, and the record beside
// its part that keeps them across an interrupt, so that a resume continues
// every piece. A record binds itself to the part's own bytes (its inode) and
// to the version of the file; one that does not match is not used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dl::pieces {

// Bytes [begin, end) of the file.
struct Range {
    std::int64_t begin = 0, end = 0;
    std::int64_t size() const { return end - begin; }
    bool operator==(const Range&) const = default;
};

// The bytes proven written: sorted ranges that neither overlap nor touch.
class Proven {
public:
    Proven() = default;
    // Throws std::invalid_argument for ranges that are not such.
    explicit Proven(std::vector<Range> ranges);

    void add(Range r);
    // `r` is not proven after all (its write failed).
    void remove(Range r);
    const std::vector<Range>& ranges() const { return ranges_; }
    std::int64_t total() const;
    // The bytes proven from the file's first on.
    std::int64_t prefix() const;
    // What is missing of a file of `length` bytes, in order.
    std::vector<Range> gaps(std::int64_t length) const;
    // How many bytes from `at` on, up to `end`, are all proven (`proven`
    // true) or all not.
    std::int64_t runFrom(std::int64_t at, std::int64_t end, bool& proven) const;

private:
    std::vector<Range> ranges_;
};

// Which version of the file the bytes are of.
struct Version {
    std::int64_t length = 0;
    std::u16string validator; // a strong ETag with its quotes, or a Last-Modified date
};

struct Record {
    Version version;
    std::vector<Range> proven;
};

// The record's text, bound to the file `identity` names; and back, with the
// identity it names: nullopt for a text that is not a whole record.
std::string recordText(const Record& r, std::string_view identity);
std::optional<Record> parseRecord(std::string_view text, std::string& identity);

// The device and inode of the file at `path`; nullopt when no regular file is there.
std::optional<std::string> fileIdentity(const std::string& path);

// ".NAME.pieces" beside the part NAME.
std::string recordPath(std::u16string_view part);
// Written whole under a name of its own, then renamed into place, so a reader
// never sees half of it; bound to the file at `written` (the part's bytes
// under whatever name they have now). False when it could not be.
bool writeRecord(std::u16string_view part, const std::string& written, const Record& r);

struct RecordFound {
    bool present = false; // a record of the user's own is beside the part
    std::optional<Record> record; // it reads whole
    bool ofThisPart = false; // and names the part's own bytes
};
// Only the user's own record (or root's) is read: another's in a shared folder counts as none.
RecordFound readRecord(std::u16string_view part);
void removeRecord(std::u16string_view part);

} // namespace dl::pieces
