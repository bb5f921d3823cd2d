// The Qt services where no GUI application runs: nobody can answer a box, so
// a control that would have to ask leaves the file alone.
#include "control/DownLoad.h"
#include "platform/qt/QtServices.h"
#include "platform/transfer/CurlTransfer.h" // the harness makes its controls' transfers on libcurl
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gtest/gtest.h>

using namespace dl;
using namespace dl::test;

TEST(QtServicesWithoutApplication, CannotAskAndTheFileIsKept)
{
    EXPECT_FALSE(QtServices().canAsk());

    TestServer server;
    TempDir dir;
    const std::string target = dir.file("kept.bin");
    // The file must exist before the download, or there would be nothing to ask about; its text
    // differs from the server's body, so an overwrite would show in the last check.
    writeFile(target, "the user's copy");
    server.reply("/f", {.body = "a new body"});

    EventLog log;
    auto control = DownLoad::create([] { return std::unique_ptr<PlatformServices>(new QtServices); },
                                    [](MessagePump& pump) { return makeCurlTransfer(pump, TransferSettings{}); });
    control->advise(&log);
    control->initNew();
    // With the prompt on and a file at the target, downLoad has to ask before it may write.
    com::Variant url{fromUtf8(server.url("/f"))}, location{fromUtf8(target)}, prompt{com::kTrue};
    control->invoke(ids::disp::kUrl, com::InvokeKind::Let, {&url, 1}, nullptr);
    control->invoke(ids::disp::kSaveLocation, com::InvokeKind::Let, {&location, 1}, nullptr);
    control->invoke(ids::disp::kPromptOverwrite, com::InvokeKind::Let, {&prompt, 1}, nullptr);
    control->getFileInformation();
    // Drops the events of getFileInformation, so that the last event checked below can only come
    // from downLoad.
    log.clear();
    control->downLoad();
    EXPECT_EQ(log.events.back(), "DLECode:1");
    EXPECT_EQ(readFile(target), "the user's copy");
    control->unadvise(&log);
}

TEST(QtServicesWithoutApplication, ABoxOnStandardErrorEscapesControlCharacters)
{
    ::testing::internal::CaptureStderr();
    // With nobody to answer, a Yes/No box returns No at once and its text goes to standard error.
    EXPECT_EQ(QtServices().messageBox(u"first\r\nsecond \x1b]0;title\x07", u"", box::kStyleYesNo), box::kNo);
    // CR LF comes out as one newline, while ESC (0x1B) and BEL (0x07) become the visible text \x1B
    // and \x07, so a terminal does not take them as a command to set its title.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\nsecond \\x1B]0;title\\x07\n");
}
