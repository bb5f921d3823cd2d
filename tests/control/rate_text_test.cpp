// The Rate and TimeLeft texts and the extension rule, as tables.
#include "control/KeepUrlExtension.h"
#include "control/RateText.h"
#include "control/ReplyChecks.h"
#include "downloader/Numbers.h"
#include "downloader/Text.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cmath>
#include <map>
#include <string>

using namespace dl;

// Whole bytes and the two decimals of KB both round a half to the even digit: 512.5 gives 512 but
// 1.5 gives 2, and 1152 / 1024 = 1.125 gives 1.12 where 1408 / 1024 = 1.375 gives 1.38. No text
// comes for a negative speed, from 1048576 up, or in the gap between 1023 and 1024.
TEST(FormatRate, Table)
{
    struct Case {
        double speed;
        const char* text;
    } cases[] = {
        {0, "0 Bytes/S"},       {0.5, "0 Bytes/S"}, {1.5, "2 Bytes/S"},   {512.5, "512 Bytes/S"},
        {1023, "1023 Bytes/S"}, {1023.5, ""},       {1024, "1 KB/S"},     {1152, "1.12 KB/S"},
        {1408, "1.38 KB/S"},    {1536, "1.5 KB/S"}, {10000, "9.77 KB/S"}, {1048575, "1024 KB/S"},
        {1048576, ""},          {-1, ""},           {1126.4, "1.1 KB/S"}, {-0.0, "0 Bytes/S"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(FormatRate(c.speed, u'.')), c.text) << c.speed;
}

TEST(FormatRate, UsesTheGivenDecimalSeparatorWithoutGrouping)
{
    EXPECT_EQ(toUtf8(FormatRate(1152, u',')), "1,12 KB/S");
    // 1048064 / 1024 is 1023.5, four digits before the comma, so a grouping mark would show here.
    EXPECT_EQ(toUtf8(FormatRate(1048064, u',')), "1023,5 KB/S");
}

// Seconds are written up to 59 and minutes from 60 to 3599; what lies between those ranges or
// outside them takes the hour form, as 59.5 does. The larger unit is rounded down and the smaller
// is rounded before its remainder by 60 is taken, so 119.5 gives 1 min and 120 mod 60 = 0 sec.
// Below zero, -5000 gives -2 hr, and -83 minutes leave -23.
TEST(FormatTimeLeft, Table)
{
    struct Case {
        float seconds;
        const char* text;
    } cases[] = {
        {0, "0 sec"},
        {0.4f, "0 sec"},
        {0.5f, "1 sec"},
        {42.5f, "43 sec"},
        {59, "59 sec"},
        {59.5f, "0 hr 1 min"},
        {60, "1 min 0 sec"},
        {90, "1 min 30 sec"},
        {119.5f, "1 min 0 sec"},
        {120.5f, "2 min 0 sec"},
        {3599, "59 min 59 sec"},
        {3599.5f, "0 hr 0 min"},
        {3600, "1 hr 0 min"},
        {3630, "1 hr 0 min"},
        {5400, "1 hr 30 min"},
        {7170, "1 hr 0 min"},
        {90000, "25 hr 0 min"},
        {-30, "-1 hr 0 min"},
        {-5000, "-2 hr -23 min"},
        {1.0e11f, "27777777 hr 13 min"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(FormatTimeLeft(c.seconds)), c.text) << c.seconds;
}

// The minutes are counted in full before the remainder is taken: 1.3e11 / 60 is about 2.17e9, past
// 2147483647, while the 1.0e11 of the table above still fits. Infinity and NaN must throw as well.
TEST(FormatTimeLeft, MinutesBeyondTheLongRangeOverflow)
{
    for (float x :
         {1.3e11f, -1.3e11f, 3.0e38f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_THROW(FormatTimeLeft(x), OverflowError) << x;
}

// The rows fit an extension that starts at the first dot among the address's last five characters:
// a.b.cd carries .b.cd, but archive.tar.gz only .gz, its other dot being too far back. An address
// that ends in a dot carries none. In the location a dot in a directory's name does not count, as
// x.y/ab shows.
TEST(KeepUrlExtension, Table)
{
    struct Case {
        const char* url;
        const char* location;
        const char* result;
    } cases[] = {
        {"http://h/files/setup.exe", "C:\\Temp\\setup.tmp", "C:\\Temp\\setup.exe"},
        {"http://h/files/page.html", "C:\\Temp\\File1.tmp", "C:\\Temp\\File1.html"},
        {"http://h/files/archive.tar.gz", "C:\\Temp\\a.tmp", "C:\\Temp\\a.gz"},
        {"http://h/files/a.b.cd", "C:\\Temp\\a.tmp", "C:\\Temp\\a.b.cd"},
        // No extension to carry: the location as it is.
        {"http://h/download", "C:\\Temp\\a.tmp", "C:\\Temp\\a.tmp"},
        {"http://h/a.b?x=1", "/tmp/a.tmp", "/tmp/a.tmp"},
        {"http://h/f?a.exe#x", "/tmp/a.tmp", "/tmp/a.tmp"},
        {"http://h/a.tar.", "/tmp/a.tmp", "/tmp/a.tmp"},
        {"http://h/b/a.", "/tmp/a.tmp", "/tmp/a.tmp"},
        // A location without a dot of its own gets one.
        {"http://h/files/setup.exe", "C:\\Temp\\setup", "C:\\Temp\\setup.exe"},
        {"http://h/files/setup.exe", "/tmp/dir.d/setup", "/tmp/dir.d/setup.exe"},
        {"http://h/files/setup.exe", "/tmp/x.y/ab", "/tmp/x.y/ab.exe"},
        {"http://h/files/setup.exe", "C:\\Temp\\my.file.dat", "C:\\Temp\\my.file.exe"},
        {"http://h/FILE.EXE", "/home/u/My Downloaded Files/a.tmp", "/home/u/My Downloaded Files/a.EXE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(KeepUrlExtension(fromUtf8(c.url), fromUtf8(c.location))), c.result) << c.url;

    // Both arguments need six characters, and each is tried alone at five.
    EXPECT_THROW(KeepUrlExtension(u"a.exe", u"C:\\Temp\\a.tmp"), std::out_of_range);
    EXPECT_THROW(KeepUrlExtension(u"http://h/a.exe", u"a.tmp"), std::out_of_range);
    EXPECT_EQ(toUtf8(KeepUrlExtension(u"ab.exe", u"xy.tmp")), "xy.exe"); // six characters is enough
    EXPECT_THROW(KeepUrlExtension(u"http://h/download", u"a.tmp"), std::out_of_range); // also without an extension
}

// The user info runs to the last @ before the first slash or question mark that follows the
// scheme, so a@b:c@h leaves h, while an @ in the path or query stays. It goes without a scheme
// too.
TEST(OriginAddress, LosesItsUserInfoOnly)
{
    struct Case {
        const char* url;
        const char* recorded;
    } cases[] = {
        {"http://user:secret@h/x", "http://h/x"},
        {"https://user@h:8443/x?y=@z", "https://h:8443/x?y=@z"},
        {"http://a@b:c@h/", "http://h/"},
        {"http://h/a@b", "http://h/a@b"},
        {"http://h?q=u:p@x", "http://h?q=u:p@x"},
        {"user:pw@h/x", "h/x"},
        {"http://h/x", "http://h/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toUtf8(withoutUserInfo(fromUtf8(c.url))), c.recorded) << c.url;
}

TEST(RateTexts, GivesTheTextsOfTheFormatFunctionsWhateverCameBefore)
{
    // Runs through repeats, changes within a range, range changes and the
    // empty rate, so a text kept from an earlier call shows up if stale.
    const double speeds[] = {0,   0.4,   0.6,   1023, 1023.5,  1024, 1152,  1152.4,  1153,  1024, -1,     -1, 1048575,
                             1e9, 512.5, 512.5, 513,  1048064, -0.0, 10000, 10001.5, 10005, 1408, 1023.5, 0};
    // One object serves the whole sequence, since the text it keeps between calls is what is
    // tested. The tables above fix the format functions, which then serve as the reference here.
    RateTexts t;
    for (double s : speeds)
        EXPECT_EQ(toUtf8(t.rate(s)), toUtf8(FormatRate(s))) << s;

    const float seconds[] = {0,    0.4f, 0.5f, 59,   59.5f, 60,  60.4f, 61,    119.5f, 3599,  3599.5f,
                             3600, 3630, 5400, 7170, 90000, -30, -5000, -5000, 59,     0.49f, 1.0e11f};
    RateTexts u;
    for (float x : seconds)
        EXPECT_EQ(toUtf8(u.timeLeft(x)), toUtf8(FormatTimeLeft(x))) << x;
}

TEST(RateTexts, FiguresCloseToWhereTheTextChangesGiveTheFormatFunctionsTexts)
{
    // Walks up and down across the edges of the texts' whole numbers in
    // small steps, so a text kept for figures beyond its own shows up.
    RateTexts t;
    // Each edge is a speed where the text changes: 1029.12 is 1.005 KB, halfway between 1 and
    // 1.01, and 51205.12 is 50.005 KB. 1024 and 1048575 lie at the ends of the KB range, where the
    // text turns empty.
    for (double edge : {1024.0, 1029.12, 1034.24, 51205.12, 1048064.0, 1048575.0}) {
        // Steps of a sixteenth are exact in binary and reach 2.5 bytes to either side.
        for (int k = -40; k <= 40; ++k) {
            const double s = edge + k * 0.0625;
            EXPECT_EQ(toUtf8(t.rate(s)), toUtf8(FormatRate(s))) << s;
        }
        for (int k = 40; k >= -40; --k) {
            // One representable value lower than on the way up, so the walk also meets the figure
            // just under each edge.
            const double s = std::nextafter(edge + k * 0.0625, 0.0);
            EXPECT_EQ(toUtf8(t.rate(s)), toUtf8(FormatRate(s))) << s;
        }
    }
    RateTexts u;
    // Around 0 the walk enters the negative figures and their hour form; around 59 and 60 it
    // crosses the gap between the seconds and the minutes.
    for (float edge : {0.0F, 0.5F, 1.5F, 58.5F, 59.0F, 60.0F}) {
        for (int k = -12; k <= 12; ++k) {
            const float x = edge + static_cast<float>(k) / 32;
            EXPECT_EQ(toUtf8(u.timeLeft(x)), toUtf8(FormatTimeLeft(x))) << x;
        }
        for (int k = 12; k >= -12; --k) {
            // Here the neighbour lies above, towards 100, which is greater than any figure walked.
            const float x = std::nextafter(edge + static_cast<float>(k) / 32, 100.0F);
            EXPECT_EQ(toUtf8(u.timeLeft(x)), toUtf8(FormatTimeLeft(x))) << x;
        }
    }
}

TEST(RateTexts, TimeLeftBeyondTheLongRangeThrowsAndLeavesTheTextUsable)
{
    RateTexts t;
    EXPECT_EQ(toUtf8(t.timeLeft(90)), "1 min 30 sec");
    EXPECT_THROW(t.timeLeft(1.3e11f), OverflowError);
    // The same figure again shows that the throw spoiled no kept text; 91 then shows that a new
    // one is still made.
    EXPECT_EQ(toUtf8(t.timeLeft(90)), "1 min 30 sec");
    EXPECT_EQ(toUtf8(t.timeLeft(91)), "1 min 31 sec");
}

TEST(DecimalSeparator, TheLocaleNamedForNumbersIsTheFirstSetOfLcAllLcNumericAndLang)
{
    struct Case {
        std::map<std::string, std::string> env;
        const char* name;
    };
    const Case cases[] = {
        {{}, "C"},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "fr_FR.UTF-8"}}, "fr_FR.UTF-8"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_NUMERIC", "fr_FR.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, "C.UTF-8"},
        {{{"LC_ALL", ""}, {"LC_NUMERIC", ""}, {"LANG", "POSIX"}}, "POSIX"}, // an empty one is unset
        {{{"LC_ALL", ""}}, "C"},
    };
    for (const Case& c : cases) {
        // Stands in for getenv, null for a name not set, so the process's own environment plays no
        // part. The pointer reaches into the case's map, which outlives the call.
        const auto env = [&](const char* n) -> const char* {
            const auto it = c.env.find(n);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(numericLocaleName(env), c.name);
    }
}

TEST(DecimalSeparator, TheCLocalesAndOnesThatCannotBeLoadedWriteAPoint)
{
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "xx_NO.such-locale"})
        EXPECT_EQ(decimalSeparatorOf(name), u'.') << name;
    // One with a comma, where the machine has it: loaded, not taken for C.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        // Only a probe: newlocale gives null where the machine lacks the locale, and that name is
        // passed over. The handle is freed at once, as the function under test is given the name
        // alone.
        if (locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0))) {
            freelocale(loc);
            EXPECT_EQ(decimalSeparatorOf(name), u',') << name;
        }
    }
}
