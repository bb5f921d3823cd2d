// The control's object model through its dispatch interface: members by
// identifier, change notices, defaults, persistence and the fixed size.
#include "support/Harness.h"

#include "downloader/PropertyBag.h"

#include <gmock/gmock.h>

#include <filesystem>

using namespace dl;
using namespace dl::com;
using namespace dl::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct NoticeLog final : PropertyNotifySink {
    std::vector<std::string> names;
    void onChanged(DispId, std::u16string_view name) override { names.push_back(narrow(name)); }
};

// One row of the table below. Without arg the call gets no argument; without expected the result
// goes unexamined. The two lists are compared exactly, so an empty one demands that the step sends
// nothing.
struct Step {
    const char* what;
    DispId id;
    InvokeKind kind;
    std::optional<Variant> arg;
    std::optional<Variant> expected; // the value a get returns
    std::vector<std::string> notices; // change notices the step sends
    std::vector<std::string> events; // events the step raises
};

} // namespace

// The rows run in order against one control and build on each other's state: ROLLBACK reads 7
// because the row before set it, and DownLoad returns at once because Cancel left CCancel set.
// Moving or dropping a row can change what later rows must expect.
TEST(ControlModel, EveryMemberByDispatchIdentifier)
{
    using namespace ids::disp;
    using K = InvokeKind;
    ControlFixture f;
    NoticeLog notices;
    f.control->adviseNotify(&notices);
    // No connection, so GetFileInformation stops at its test and sends nothing.
    f.services.connection = {0, 0};
    // One answer for the one box that GetFileInformation opens when it finds no connection; the
    // box count at the end confirms that no other step asks.
    f.services.boxAnswers = {box::kOk};

    const Variant url = u"http://127.0.0.1:9/file.bin";
    const Variant path = u"/tmp/x/y.bin";
    // clang-format off
    const Step steps[] = {
        {"InDL", kInDL, K::Get, {}, kFalse, {}, {}},
        {"AResume", kAResume, K::Get, {}, kFalse, {}, {}},
        {"CPause", kCPause, K::Get, {}, kFalse, {}, {}},
        {"CCancel", kCCancel, K::Get, {}, kFalse, {}, {}},
        {"ROLLBACK get", kRollback, K::Get, {}, std::int32_t{0}, {}, {}},
        {"ROLLBACK let", kRollback, K::Let, std::int32_t{7}, {}, {"ROLLBACK"}, {}},
        {"ROLLBACK reads back", kRollback, K::Get, {}, std::int32_t{7}, {}, {}},
        {"ResumeSupported", kResumeSupported, K::Get, {}, kFalse, {}, {}},
        {"Connected", kConnected, K::Get, {}, kFalse, {}, {}},
        {"PromptOverwrite get", kPromptOverwrite, K::Get, {}, kFalse, {}, {}},
        {"PromptOverwrite let 1", kPromptOverwrite, K::Let, Flag{1}, {}, {"PromptOverwrite"}, {}},
        {"PromptOverwrite kept as given", kPromptOverwrite, K::Get, {}, Flag{1}, {}, {}},
        {"OnlineCheck get", kOnlineCheck, K::Get, {}, kFalse, {}, {}},
        {"OnlineCheck let", kOnlineCheck, K::Let, kTrue, {}, {"OnlineCheck"}, {}},
        {"KeepType get", kKeepType, K::Get, {}, kFalse, {}, {}},
        {"KeepType let", kKeepType, K::Let, Flag{2}, {}, {"KeepType"}, {}},
        {"KeepType kept as given", kKeepType, K::Get, {}, Flag{2}, {}, {}},
        {"FileExists", kFileExists, K::Get, {}, kFalse, {}, {}},
        {"FileSize", kFileSize, K::Get, {}, std::int32_t{0}, {}, {}},
        {"Url default", kUrl, K::Get, {}, Variant(defaultUrl()), {}, {}},
        {"CHUNK default", kChunk, K::Get, {}, std::int32_t{1024}, {}, {}},
        {"SaveLocation default", kSaveLocation, K::Get, {}, u"C:\\File1.tmp", {}, {}},
        {"SaveLocation let", kSaveLocation, K::Let, path, {}, {"SaveLocation"}, {}},
        {"SaveLocation reads back", kSaveLocation, K::Get, {}, path, {}, {}},
        {"CHUNK let", kChunk, K::Let, std::int32_t{-5}, {}, {"CHUNK"}, {}},
        {"CHUNK stored unchecked", kChunk, K::Get, {}, std::int32_t{-5}, {}, {}},
        {"Url let", kUrl, K::Let, url, {}, {"Url"}, {}},
        {"Url reads back", kUrl, K::Get, {}, url, {}, {}},
        {"GetFileInformation offline", kGetFileInformation, K::Method, {}, {}, {},
         {"DLECode:5", "DLError:No Connection Found!", "StatusChange:Download aborted, no connection present!"}},
        {"Cancel", kCancel, K::Method, {}, {}, {}, {"StatusChange:Cancelling.."}},
        {"CCancel set", kCCancel, K::Get, {}, kTrue, {}, {}},
        {"DownLoad returns at once", kDownLoad, K::Method, {}, {}, {}, {}},
        {"DLResume returns at once", kDLResume, K::Method, {}, {}, {}, {}},
        {"CCancel still set", kCCancel, K::Get, {}, kTrue, {}, {}},
        {"Pause -1", kPause, K::Method, kTrue, {}, {}, {}},
        {"CPause set", kCPause, K::Get, {}, kTrue, {}, {}},
        {"Pause 0", kPause, K::Method, kFalse, {}, {}, {"StatusChange:Unpausing"}},
        {"CPause cleared", kCPause, K::Get, {}, kFalse, {}, {}},
    };
    // clang-format on
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        notices.names.clear();
        f.log.clear();
        Variant arg = s.arg.value_or(Variant());
        Variant result;
        // A row without an argument passes an empty span, not one empty Variant, because invoke
        // counts its arguments and answers kBadParamCount when the number is wrong.
        const std::span<Variant> args = s.arg ? std::span<Variant>(&arg, 1) : std::span<Variant>();
        ASSERT_EQ(f.control->invoke(s.id, s.kind, args, &result), hr::kOk);
        if (s.expected) {
            EXPECT_EQ(result, *s.expected) << narrow(result.toText());
        }
        // The Get rows carry empty lists, so this also checks that reading a member sends no
        // change notice, while a Let sends one with the member's name.
        EXPECT_EQ(notices.names, s.notices);
        EXPECT_EQ(f.log.events, s.events);
    }
    // GetFileInformation made this one query. DownLoad and DLResume ran with OnlineCheck on as
    // well, but the set cancel flag sent them back before they asked.
    EXPECT_EQ(f.services.connectionQueries, 1);
    ASSERT_EQ(f.services.boxes.size(), 1u);
    EXPECT_EQ(f.services.boxes[0].text,
              "You are not currently connected to the internet!\r\nThe download will be aborted!");
    EXPECT_EQ(f.services.boxes[0].title, "");
    EXPECT_EQ(f.services.boxes[0].style, 0);
    EXPECT_EQ(f.get(ids::disp::kAResume), f.get(ids::disp::kResumeSupported));
    // notices was declared after f and is destroyed before it, so the control has to let go of the
    // sink here.
    f.control->unadviseNotify(&notices);
}

// Each call breaks one rule and must get the code for that rule; the last line checks that the two
// refused writes to CHUNK left its default alone.
TEST(ControlModel, RefusesWhatTheInterfaceDoesNotOffer)
{
    using namespace ids::disp;
    ControlFixture f;
    Variant v = std::int32_t{1}, text = u"not a number", r;
    EXPECT_EQ(f.control->invoke(0x12345, InvokeKind::Get, {}, &r), hr::kMemberNotFound);
    EXPECT_EQ(f.control->invoke(kFileSize, InvokeKind::Let, {&v, 1}, nullptr), hr::kMemberNotFound);
    EXPECT_EQ(f.control->invoke(kDownLoad, InvokeKind::Get, {}, &r), hr::kMemberNotFound);
    EXPECT_EQ(f.control->invoke(kChunk, InvokeKind::Let, {}, nullptr), hr::kBadParamCount);
    EXPECT_EQ(f.control->invoke(kCancel, InvokeKind::Method, {&v, 1}, nullptr), hr::kBadParamCount);
    EXPECT_EQ(f.control->invoke(kChunk, InvokeKind::Let, {&text, 1}, nullptr), hr::kTypeMismatch);
    EXPECT_EQ(f.get(kChunk), Variant(std::int32_t{1024}));
}

TEST(ControlModel, KeepsItsOwnSizeAndNamesItsPages)
{
    ControlFixture f;
    // No size, a wide flat one, the control's own and one with a negative width: whichever of
    // these the host offers, the extent stays 396 by 396 twips, at 1440 to the inch 0.275 inch.
    for (SizeTwips offered : {SizeTwips{0, 0}, SizeTwips{5000, 20}, SizeTwips{396, 396}, SizeTwips{-1, 99999}}) {
        f.control->setExtent(offered);
        EXPECT_EQ(f.control->extent(), (SizeTwips{396, 396}));
    }
    EXPECT_THAT(f.control->propertyPages(), ElementsAre(ids::kClsidPropertiesPage, ids::kClsidAboutPage));
    for (DispId id : {ids::disp::kUrl, ids::disp::kChunk, ids::disp::kSaveLocation, ids::disp::kPromptOverwrite})
        EXPECT_EQ(f.control->pageForProperty(id), ids::kClsidPropertiesPage);
    for (DispId id : {ids::disp::kKeepType, ids::disp::kOnlineCheck, ids::disp::kRollback, ids::disp::kFileSize})
        EXPECT_TRUE(f.control->pageForProperty(id).isNull());
}

// ---- persistence ----

TEST(ControlPersistence, DefaultsLeaveTheBagEmptyAndMissingKeysGiveDefaults)
{
    ControlFixture f;
    // ROLLBACK is changed on purpose: the bag must still come out empty, since ROLLBACK is not
    // among the saved members.
    f.let(ids::disp::kRollback, std::int32_t{7});
    MemoryPropertyBag bag;
    ASSERT_EQ(f.control->save(bag), hr::kOk);
    EXPECT_TRUE(bag.empty());

    ControlFixture g;
    // Values that differ from the defaults are put in first, so the checks below fail if load
    // merely leaves members alone when their key is missing.
    g.setUrl("http://elsewhere/x");
    g.let(ids::disp::kChunk, std::int32_t{77});
    MemoryPropertyBag empty;
    ASSERT_EQ(g.control->load(empty), hr::kOk);
    EXPECT_EQ(g.get(ids::disp::kUrl), Variant(defaultUrl()));
    EXPECT_EQ(g.get(ids::disp::kChunk), Variant(std::int32_t{1024}));
    EXPECT_EQ(g.get(ids::disp::kSaveLocation), Variant(u"C:\\File1.tmp"));
    EXPECT_EQ(g.flag(ids::disp::kKeepType), 0);
}

TEST(ControlPersistence, SavesChangedKeysInOrderAndReadsFlagsBackAsTrue)
{
    ControlFixture f;
    NoticeLog notices;
    // The members are set in another order than the keys are expected in, so the order in the bag
    // must come from save. KeepType keeps its default and ROLLBACK is not persisted, so neither
    // has a key.
    f.let(ids::disp::kPromptOverwrite, Flag{1});
    f.let(ids::disp::kOnlineCheck, kTrue);
    f.setSaveLocation("/home/u/a b.bin");
    f.let(ids::disp::kChunk, std::int32_t{2048});
    f.setUrl("http://example.org/f.zip");
    f.let(ids::disp::kRollback, std::int32_t{7});
    MemoryPropertyBag bag;
    f.control->save(bag);
    std::vector<std::string> keys;
    for (const auto& [k, v] : bag.entries())
        keys.push_back(narrow(k));
    EXPECT_THAT(keys, ElementsAre("URL", "CHUNK", "SaveLocation", "OnlineCheck", "PromptOverwrite"));

    // Through the file form, and back into a new control.
    const auto file = std::filesystem::temp_directory_path() / ("bag-" + std::to_string(::getpid()) + ".txt");
    savePropertyBagFile(file, bag);
    MemoryPropertyBag reread = loadPropertyBagFile(file);
    std::filesystem::remove(file);

    ControlFixture g;
    // Advised before load, so that a notice sent during it would be caught. Loading must send
    // none, although the same values assigned through let would.
    g.control->adviseNotify(&notices);
    g.control->load(reread);
    EXPECT_EQ(g.get(ids::disp::kChunk), Variant(std::int32_t{2048}));
    EXPECT_EQ(g.flag(ids::disp::kOnlineCheck), -1);
    EXPECT_EQ(g.flag(ids::disp::kPromptOverwrite), -1); // stored as 1, read back as true
    EXPECT_EQ(g.get(ids::disp::kUrl), Variant(u"http://example.org/f.zip"));
    EXPECT_EQ(g.get(ids::disp::kSaveLocation), Variant(u"/home/u/a b.bin"));
    EXPECT_EQ(g.get(ids::disp::kRollback), Variant(std::int32_t{0}));
    EXPECT_THAT(notices.names, IsEmpty());
    g.control->unadviseNotify(&notices);
}

// A CHUNK written into a bag by hand as Text is taken as the property page
// takes it: a whole number in range, blanks around it allowed. Anything else
// is refused by name, and nothing of that bag is taken.
TEST(ControlPersistence, ATextChunkIsTakenOnlyAsAWholeNumberInRange)
{
    struct Case {
        const char* text; // the Text of "CHUNK" in the bag file
        std::optional<std::int32_t> loaded; // nullopt: refused
    } cases[] = {
        {"2048", 2048},     {" 2048\t", 2048}, {"+5", 5},      {"-2147483648", -2147483648},
        {"65.536", {}},     {"65,536", {}},    {"1e3", {}},    {"", {}},
        {"2147483648", {}}, {"0x10", {}},      {"twelve", {}}, {"12 34", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // CHUNK stands between URL and OnlineCheck, so a refused load shows that neither the key
        // before the bad value nor the one after it was taken.
        MemoryPropertyBag bag = parsePropertyBag("\"URL\" Text \"http://example.org/b.bin\"\n\"CHUNK\" Text \"" +
                                                 std::string(c.text) + "\"\n\"OnlineCheck\" Flag -1\n");
        ControlFixture f;
        // The bag does not name KeepType. Turning it on first shows that a refused load also takes
        // back what the control held before, down to the default 0.
        f.let(ids::disp::kKeepType, kTrue);
        const HResult h = f.control->load(bag);
        if (c.loaded) {
            EXPECT_EQ(h, hr::kOk);
            EXPECT_THAT(bag.errors(), IsEmpty());
            EXPECT_EQ(f.get(ids::disp::kChunk), Variant(*c.loaded));
            EXPECT_EQ(f.get(ids::disp::kUrl), Variant(u"http://example.org/b.bin"));
            EXPECT_EQ(f.flag(ids::disp::kOnlineCheck), -1);
            continue;
        }
        EXPECT_EQ(h, hr::kInvalidPropertyValue);
        ASSERT_EQ(bag.errors().size(), 1u);
        EXPECT_EQ(narrow(bag.errors()[0].first), "CHUNK");
        EXPECT_EQ(narrow(bag.errors()[0].second), "the CHUNK value \"" + std::string(c.text) +
                                                      "\" is not a whole number from -2147483648 to 2147483647");
        // A host that goes on has the control of a new instance.
        EXPECT_EQ(f.get(ids::disp::kChunk), Variant(std::int32_t{1024}));
        EXPECT_EQ(f.get(ids::disp::kUrl), Variant(defaultUrl()));
        EXPECT_EQ(f.flag(ids::disp::kOnlineCheck), 0);
        EXPECT_EQ(f.flag(ids::disp::kKeepType), 0);
    }
}

TEST(PropertyBagFile, RoundTripsEveryTypeExactly)
{
    MemoryPropertyBag bag;
    const std::u16string awkward = u"quote \" back\\slash\r\nnew line\ttab \u00e9\u4e2d \U0001F600 # = [x]";
    std::u16string lone = u"lone ";
    // A high surrogate followed by x and a low one preceded by x form no pair, so neither has a
    // valid UTF-8 form, and two control characters follow. The file form has to carry all four
    // unchanged.
    lone.push_back(0xD800);
    lone.push_back(u'x');
    lone.push_back(0xDFFF);
    lone.push_back(0x0001);
    lone.push_back(0x007F);
    bag.set(u"empty", Variant());
    bag.set(u"flag", Flag{-1});
    // Neither 0 nor -1: the value must come back as 1234 and not be reduced to true.
    bag.set(u"odd flag", Flag{1234});
    bag.set(u"long", std::int32_t{-2147483647 - 1});
    bag.set(u"int64", std::int64_t{-9223372036854775807 - 1});
    // The numbers probe the digits written: 0.1f has to return as the same single, 1e-45f becomes
    // the smallest subnormal single, and 0.1 + 0.2 gives 0.30000000000000004, which needs 17
    // significant digits.
    bag.set(u"single", 0.1f);
    bag.set(u"tiny single", 1e-45f);
    bag.set(u"double", 0.1 + 0.2);
    bag.set(u"negative zero", -0.0);
    bag.set(u"huge", 1.7976931348623157e308);
    bag.set(u"text", awkward);
    bag.set(u"lone surrogates", lone);
    bag.set(u"empty text", u"");
    // Keys need the same escaping as texts, or the quote and the line break would end the key
    // early.
    bag.set(u"key with \"quotes\" and \n", u"v");

    const std::string text = serializePropertyBag(bag);
    const MemoryPropertyBag back = parsePropertyBag(text);
    ASSERT_EQ(back.entries().size(), bag.entries().size()) << text;
    for (std::size_t i = 0; i < bag.entries().size(); ++i) {
        SCOPED_TRACE(narrow(bag.entries()[i].first));
        EXPECT_EQ(back.entries()[i].first, bag.entries()[i].first);
        EXPECT_EQ(back.entries()[i].second.type(), bag.entries()[i].second.type());
        EXPECT_EQ(back.entries()[i].second, bag.entries()[i].second);
    }
    // -0.0 compares equal to 0.0, so the loop above cannot notice a lost sign; the sign bit can.
    EXPECT_TRUE(std::signbit(*back.find(u"negative zero")->get<double>()));
    EXPECT_EQ(serializePropertyBag(back), text);
}

// The 64-bit figures reach hosts that read them as Longs, Doubles or texts.
TEST(VariantInt64, CoercesWithoutWrappingOrLosingDigits)
{
    // The value is 4398046511111. Its low 32 bits hold 7, so a conversion that wrapped would give
    // the Long 7 instead of no value.
    const std::int64_t big = 4294967296LL * 1024 + 7; // past 2^32, below 2^53
    EXPECT_EQ(Variant(big).toLong(), std::nullopt) << "past a Long: no wrap";
    EXPECT_EQ(Variant(std::int64_t{2147483647}).toLong(), 2147483647);
    EXPECT_EQ(Variant(big).toDouble(), static_cast<double>(big));
    EXPECT_EQ(Variant(big).toText(), u"4398046511111");
    // This is 2^53 + 1, which a double cannot hold: by way of a double the text would come back as
    // 9007199254740992.
    EXPECT_EQ(Variant(std::u16string(u"9007199254740993")).toInt64(), 9007199254740993LL) << "exact past 2^53";
    EXPECT_EQ(Variant(std::int32_t{-5}).toInt64(), -5);
    EXPECT_EQ(Variant(2147487744.0).toInt64(), 2147487744LL);
    EXPECT_EQ(Variant(1e300).toInt64(), std::nullopt);
    EXPECT_EQ(Variant(std::u16string(u"x1")).toInt64(), std::nullopt);
    EXPECT_EQ(std::string(typeName(Variant(big).type())), "Int64");
}

TEST(PropertyBagFile, MalformedInputIsAClearError)
{
    // Each text breaks one rule of the format: characters after a number, a Long out of range, an
    // open quote, an unknown type, a key without quotes, characters after a text, an unknown
    // escape, and a Flag past 32767.
    const char* bad[] = {
        "\"k\" Long 12x\n", "\"k\" Long 99999999999\n",    "\"k\" Text \"unterminated\n", "\"k\" Colour 3\n",
        "k Long 1\n",       "\"k\" Text \"a\" trailing\n", "\"k\" Text \"\\q\"\n",        "\"k\" Flag 40000\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Caught by hand instead of with EXPECT_THROW because the message matters too: it has to
        // name the line, and each text has one line.
        try {
            parsePropertyBag(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
        }
    }
}
