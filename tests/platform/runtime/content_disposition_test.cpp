// The name a Content-Disposition value gives, and the rule every name from
// outside passes before it names a file.
#include "downloader/ContentDisposition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The tests feed tables to three separate functions: one picks a name from a header value, one
// reduces a name to a single path element of at most 255 bytes, and one decodes the escapes of an
// address. Each is called on its own here, and results are compared byte for byte. In this row
// type an empty optional means that the value gives no name.
struct NameCase {
    const char* name;
    const char* value;
    std::optional<std::string> file;
};

TEST(ContentDisposition, TheNameComesFromFilenameStarBeforeFilename)
{
    // A filename* that cannot be used, for its charset, a bad escape or missing quotes, gives way
    // to a plain filename, and with none there is no name. In the plain form valid UTF-8 is kept
    // and other bytes are read as Latin-1: \xE4 comes out as the two bytes C3 A4.
    const NameCase cases[] = {
        {"Token", "attachment; filename=report.pdf", "report.pdf"},
        {"Quoted", "attachment; filename=\"annual report.pdf\"", "annual report.pdf"},
        {"QuotedWithEscapes", R"(attachment; filename="say \"hi\".txt")", "say \"hi\".txt"},
        {"SemicolonInQuotes", "attachment; filename=\"a;b.txt\"; size=3", "a;b.txt"},
        {"InlineToo", "inline; filename=page.html", "page.html"},
        {"CaseOfNamesIgnored", "ATTACHMENT; FileName=Up.TXT", "Up.TXT"},
        {"BlanksAroundTheEquals", "attachment; filename = spaced.txt ;", "spaced.txt"},
        {"StarFirst", "attachment; filename=\"EURO rates\"; filename*=utf-8''%e2%82%ac%20rates", "\u20AC rates"},
        {"StarAfterPlainStillWins", "attachment; filename*=UTF-8'en'%C3%A4.txt; filename=a.txt", "\u00E4.txt"},
        {"StarInLatin1", "attachment; filename*=iso-8859-1''%E4rger.txt", "\u00E4rger.txt"},
        {"StarOfAnotherCharsetIgnored", "attachment; filename*=koi8-r''%C1.txt; filename=plain.txt", "plain.txt"},
        {"StarNotUtf8Ignored", "attachment; filename*=UTF-8''%FF%FE.txt; filename=plain.txt", "plain.txt"},
        {"StarBadEscapeIgnored", "attachment; filename*=UTF-8''50%.txt; filename=fifty.txt", "fifty.txt"},
        {"StarWithoutQuotesIgnored", "attachment; filename*=broken.txt", std::nullopt},
        {"PlainUtf8Kept", "attachment; filename=\"\xC3\xA4.txt\"", "\u00E4.txt"},
        {"PlainLatin1Read", "attachment; filename=\"\xE4.txt\"", "\u00E4.txt"},
        {"FirstOfTwo", "attachment; filename=one.txt; filename=two.txt", "one.txt"},
        {"UnclosedQuote", "attachment; filename=\"open.txt", "open.txt"},
        {"NoName", "attachment", std::nullopt},
        {"EmptyName", "attachment; filename=\"\"", std::nullopt},
        {"OtherParametersOnly", "attachment; size=10; creation-date=\"x\"", std::nullopt},
        {"Empty", "", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dl::contentDispositionName(c.value), c.file);
    }
}

TEST(ContentDisposition, ANameFromOutsideStaysOneFileOfTheDownloadFolder)
{
    struct Case {
        const char* name;
        std::string in, out;
    };
    // This is 45 bytes over the limit of 255. With .tar.gz added only the last extension is kept,
    // so 252 letters and the 3 bytes of .gz make 255.
    const std::string longStem(300, 'n');
    const std::string euros(100, 'e');
    // An empty result means that no name was left, as for ".." or a path that ends in a slash.
    // Control characters drop out alone: the escape byte goes, its "[2J" stays.
    const Case cases[] = {
        {"Plain", "report.pdf", "report.pdf"},
        {"LastPathElement", "../../etc/passwd", "passwd"},
        {"BackslashesToo", "C:\\Users\\ann\\evil.exe", "evil.exe"},
        {"LeadingDots", "..bashrc", "bashrc"},
        {"OnlyDots", "..", ""},
        {"EndsInASlash", "folder/", ""},
        {"ControlCharacters", "a\x1b[2Jb\x7f\tc\nd.txt", "a[2Jbcd.txt"},
        {"C1Controls",
         "x\xC2\x9B"
         "y.txt",
         "xy.txt"},
        {"BlanksAtTheEnds", "  spaced.txt  ", "spaced.txt"},
        {"LongKeepsItsExtension", longStem + ".tar.gz", std::string(252, 'n') + ".gz"},
        {"LongWithoutExtension", longStem, std::string(255, 'n')},
        // 2-byte characters cut at a character, never in one.
        {"LongInUtf8",
         [] {
             // 200 characters of 2 bytes each make 400 bytes.
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "\xC3\xA4";
             return s;
         }(),
         [] {
             // 127 characters take 254 bytes. One more would need 256, so the last byte of the
             // limit stays unused.
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xA4";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string safe = dl::safeFileName(c.in);
        EXPECT_EQ(safe, c.out);
        // The size counts bytes, as the limit does, not characters.
        EXPECT_LE(safe.size(), 255u);
    }
}

// An address's escapes: each whole one decoded once, a broken one kept.
TEST(ContentDisposition, EscapesOfAnAddressDecodeOnceAndBrokenOnesStay)
{
    // %2541 becomes %41 and not A, since decoded output is not scanned again. In %zz%41 the broken
    // escape stays and reading goes on behind it, which gives %zzA. %C3%A4 yields its two raw
    // bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"a%20b.zip", "a b.zip"}, {"%41%42", "AB"},   {"%2541", "%41"},       {"%", "%"},
        {"a%4", "a%4"},           {"%zz%41", "%zzA"}, {"%C3%A4", "\xC3\xA4"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(dl::percentDecoded(in), out) << in;
}

} // namespace
