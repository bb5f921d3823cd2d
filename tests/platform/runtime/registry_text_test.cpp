// The registry as a host reads it to create a control (one value at a time,
// RegistryText) against the whole registry dlreg loads: the same values and
// the same errors for the same file.
#include "downloader/Registry.h"
#include "platform/runtime/RegistryText.h"
#include "support/CaseName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dl::com;
using namespace dl::test;

namespace {

using dl::test::PrintTo;
using dl::test::RowName;

struct Lookup {
    std::string key;
    std::string name; // "" the default value
    // Empty means the value must be absent, which differs from "", a value that is there and has
    // no text.
    std::optional<std::string> want;
};

// A row is the registry's text with either values to look up or an error. When an error is given
// the test returns before the lookups, so the lookups in such a row are not run.
struct Case {
    const char* name;
    std::string file;
    std::vector<Lookup> lookups;
    const char* error = nullptr; // what follows the file's name: "line N: ..."
};

const std::string kServer = "CLSID\\{F92590F9-59BE-4545-A7A0-868B6A18C12D}\\InprocServer32";
const std::string kServerLine = "[" + kServer + "]";

const Case kCases[] = {
    {"CommentsBlankLinesAndCrlf",
     "; a comment\r\n# another\r\n\r\n"
     "[Downloader.DownLoad\\CLSID]\r\n@=\"{F92590F9-59BE-4545-A7A0-868B6A18C12D}\"\r\n" +
         kServerLine +
         "\r\n\r\n"
         "@=\"/lib/libDownloader.so\"\r\n\"ThreadingModel\"=\"Apartment\"\r\n",
     {{"Downloader.DownLoad\\CLSID", "", "{F92590F9-59BE-4545-A7A0-868B6A18C12D}"},
      {kServer, "", "/lib/libDownloader.so"},
      {kServer, "ThreadingModel", "Apartment"}}},
    {"EscapesInNamesAndValues",
     "[k]\n\"a \\\"b\\\" \\\\c\"=\"line\\none \\\"two\\\" back\\\\slash \\q\"\n\"=\"=\"\\\\\"\n",
     {{"k", "a \"b\" \\c", "line\none \"two\" back\\slash q"}, {"k", "=", "\\"}, {"k", "a \"b\" c", std::nullopt}}},
    {"DefaultValuesByAtAndByAnEmptyName",
     "[a]\n@=\"first\"\n[b]\n\"\"=\"by name\"\n[c]\n@=\"\"\n",
     {{"a", "", "first"}, {"b", "", "by name"}, {"c", "", ""}, {"a", "@", std::nullopt}}},
    {"TheLastLineThatSetsAValueWins",
     "[k]\n@=\"one\"\n\"v\"=\"x\"\n[other]\n@=\"o\"\n[k]\n@=\"two\"\n",
     {{"k", "", "two"}, {"k", "v", "x"}, {"other", "", "o"}}},
    {"KeysFoldCaseAndNamesDoNot",
     "[CLSID\\{ABC}\\InprocServer32]\n@=\"upper\"\n\"Name\"=\"N\"\n[clsid\\{abc}\\inprocserver32]\n\"name\"=\"n\"\n",
     {{"clsid\\{abc}\\InprocServer32", "", "upper"},
      {"CLSID\\{ABC}\\INPROCSERVER32", "Name", "N"},
      {"Clsid\\{Abc}\\InprocServer32", "name", "n"},
      {"CLSID\\{ABC}\\InprocServer32", "NAME", std::nullopt},
      {"CLSID\\{ABC}\\InprocServer32", "Names", std::nullopt},
      {"CLSID\\{ABC}\\InprocServer32", "Nam", std::nullopt}}},
    {"WhatIsNotThereIsNothing",
     "[a\\b]\n@=\"v\"\n[empty]\n",
     {{"a", "", std::nullopt},
      {"a\\b\\c", "", std::nullopt},
      {"empty", "", std::nullopt},
      {"a\\b", "other", std::nullopt},
      {"a\\", "", std::nullopt},
      {"missing", "", std::nullopt}}},
    {"NoNewlineAtTheEnd", "[k]\n@=\"v\"", {{"k", "", "v"}}},
    {"AnEmptyFile", "", {{"k", "", std::nullopt}}},
    {"KeyLineUnclosed", "[k]\n@=\"v\"\n[k2\n", {{"k", "", "v"}}, "line 3: malformed key line"},
    {"KeyLineEmpty", "[]\n", {}, "line 1: malformed key line"},
    {"KeyLineWithATrailingSpace", "[k] \n", {}, "line 1: malformed key line"},
    {"ValueBeforeAnyKey", "; first\n@=\"v\"\n[k]\n", {}, "line 2: value outside a key"},
    {"NameUnquoted", "[k]\nname=\"v\"\n", {}, "line 2: malformed value name"},
    {"NameUnclosed", "[k]\n\"name\n", {}, "line 2: malformed value name"},
    {"NameClosedBeforeWhatLooksLikeItsEquals", "[k]\n\"name=\"v\n", {}, "line 2: expected '='"},
    {"NoEquals", "[k]\n\"n\" \"v\"\n", {}, "line 2: expected '='"},
    {"AtWithoutEquals", "[k]\n@\n", {}, "line 2: expected '='"},
    {"ValueUnquoted", "[k]\n@=v\n", {}, "line 2: malformed value"},
    {"ValueWithTextAfterIt", "[k]\n@=\"v\" ; note\n", {}, "line 2: malformed value"},
    {"ValueEndingInABackslash", "[k]\n@=\"v\\\n", {}, "line 2: malformed value"},
    {"ValueClosedOnlyByAnEscapedQuote", "[k]\n@=\"v\\\"\n", {}, "line 2: malformed value"},
    // The host asks for the first key only; a broken line further on still
    // refuses the file, as dlreg does.
    {"ABrokenLineAfterTheEntryAskedFor",
     kServerLine + "\n@=\"/lib/libDownloader.so\"\n[other]\n\"ThreadingModel\"=Apartment\n",
     {{kServer, "", "/lib/libDownloader.so"}},
     "line 4: malformed value"},
    {"ALoneCarriageReturnIsNoBlankLine", "[k]\n\r\r\n", {}, "line 2: malformed value name"},
};

class RegistryTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(RegistryTextTest, AgreesWithTheWholeRegistry)
{
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("registry.ini");
    // Binary mode writes the bytes as the row gives them, so the CRLF rows and the lone carriage
    // return reach the readers unchanged. The temporary stream is closed before the first read.
    std::ofstream(path, std::ios::binary) << c.file;

    // Optional because either reader may throw, and the test has to go on with the other.
    std::optional<Registry> whole;
    std::optional<RegistryText> text;
    std::string wholeError, textError;
    // Separate try blocks, so that an error from the first reader does not keep the second from
    // running; both messages are needed for the comparison.
    try {
        whole = Registry::load(path);
    } catch (const std::runtime_error& e) {
        wholeError = e.what();
    }
    try {
        text = RegistryText::read(path);
    } catch (const std::runtime_error& e) {
        textError = e.what();
    }
    if (c.error) {
        EXPECT_EQ(wholeError, path + " " + c.error);
        EXPECT_EQ(textError, wholeError);
        return;
    }
    // Stops the test before an empty optional is dereferenced below, and prints the reader's own
    // message as the reason.
    ASSERT_TRUE(whole) << wholeError;
    ASSERT_TRUE(text) << textError;
    for (const Lookup& l : c.lookups) {
        // Both readers are held to the expected value and not just to each other, so a mistake
        // they share is found as well.
        EXPECT_EQ(whole->value(l.key, l.name), l.want) << "[" << l.key << "] \"" << l.name << "\", whole registry";
        EXPECT_EQ(text->value(l.key, l.name), l.want) << "[" << l.key << "] \"" << l.name << "\", one value";
    }
}

// Makes one test for each row, so a failing registry text is reported by itself.
INSTANTIATE_TEST_SUITE_P(Files, RegistryTextTest, ::testing::ValuesIn(kCases), RowName());

TEST(RegistryText, WhatIsNoFileIsEmptyAndWhatCannotBeReadIsRefusedAsTheWholeRegistryIs)
{
    TempDir dir;
    // A missing file counts as an empty registry: read does not throw, and a lookup finds nothing.
    EXPECT_EQ(RegistryText::read(dir.file("none.ini")).value("k"), std::nullopt);
    // A folder where the file should be: the same refusal from both readers.
    std::string whole, text;
    // If a reader did not throw, its string would stay empty. The search for "is a folder" catches
    // that for the whole registry, and the equality then catches it for the other.
    try {
        Registry::load(dir.path());
    } catch (const std::runtime_error& e) {
        whole = e.what();
    }
    try {
        RegistryText::read(dir.path());
    } catch (const std::runtime_error& e) {
        text = e.what();
    }
    EXPECT_NE(whole.find("is a folder"), std::string::npos) << whole;
    EXPECT_EQ(text, whole);
}

} // namespace
