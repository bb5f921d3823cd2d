// The library without Qt: the Qt module is loaded beside it only for a host
// that offers no services in a process that runs Qt already; a console host
// gets console services. Without the module a control still downloads.
#include "downloader/Identifiers.h"
#include "downloader/Component.h"
#include "downloader/Text.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace dl;
using namespace dl::com;
using namespace dl::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

bool loaded(const std::string& name)
{
    std::ifstream in("/proc/self/maps");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str().find(name) != std::string::npos;
}

struct Events final : EventSink {
    std::string log;
    void onEvent(DispId id, std::span<Variant> args) override
    {
        log += std::to_string(id);
        if (!args.empty())
            log += ":" + toUtf8(args[0].toText());
        log += "\n";
    }
};

// A control made straight from the library's class object, with no site.
Ptr<Dispatch> createControl(void* lib)
{
    using GetClassObject = HResult (*)(const Guid*, const Guid*, void**);
    auto get = reinterpret_cast<GetClassObject>(dlsym(lib, "DllGetClassObject"));
    Ptr<ClassFactory> factory;
    Ptr<Dispatch> control;
    if (!get || !hr::succeeded(get(&ids::kClsidDownLoad, &kIidClassFactory, factory.put())) ||
        !hr::succeeded(factory->createInstance(nullptr, ids::kIidDownLoad, control.put())))
        return {};
    if (auto persist = control.query<PersistPropertyBag>(kIidPersistPropertyBag))
        persist->initNew();
    return control;
}

// The event log, for a message when the download fails.
std::string download(const Ptr<Dispatch>& control, const std::string& url, const std::string& file)
{
    Events events;
    auto site = control.query<Control>(kIidControl);
    site->advise(&events);
    Variant u = fromUtf8(url), f = fromUtf8(file);
    control->invoke(ids::disp::kUrl, InvokeKind::Let, {&u, 1}, nullptr);
    control->invoke(ids::disp::kSaveLocation, InvokeKind::Let, {&f, 1}, nullptr);
    control->invoke(ids::disp::kGetFileInformation, InvokeKind::Method, {}, nullptr);
    control->invoke(ids::disp::kDownLoad, InvokeKind::Method, {}, nullptr);
    site->unadvise(&events);
    return events.log;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

// A console host that brings no services: the library gives it console
// services and maps no Qt library at all.
TEST(QtModule, AProcessWithoutQtGetsConsoleServicesAndMapsNoQt)
{
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr); // nobody to answer here
    TempDir dir;
    TestServer server;
    server.reply("/a", {.body = "0123456789"});
    void* lib = dlopen(DOWNLOADER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    ASSERT_FALSE(loaded("libQt6"));

    Ptr<Dispatch> control = createControl(lib);
    ASSERT_TRUE(control);
    const std::string log = download(control, server.url("/a"), dir.file("a"));
    EXPECT_EQ(readAll(dir.file("a")), "0123456789") << log;

    // Console services without a terminal cannot ask: the file is kept.
    writeFile(dir.file("kept"), "the user's copy");
    Variant prompt{kTrue};
    control->invoke(ids::disp::kPromptOverwrite, InvokeKind::Let, {&prompt, 1}, nullptr);
    download(control, server.url("/a"), dir.file("kept"));
    EXPECT_EQ(readAll(dir.file("kept")), "the user's copy");

    EXPECT_FALSE(loaded("libDownloaderQt.so"));
    EXPECT_FALSE(loaded("libQt6")) << "a console host maps Qt";
}

TEST(QtModule, LoadedBesideTheLibraryInAProcessThatRunsQt)
{
    TempDir dir;
    TestServer server;
    server.reply("/a", {.body = "0123456789"});
    ASSERT_NE(dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    void* lib = dlopen(DOWNLOADER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    Ptr<Dispatch> control = createControl(lib);
    ASSERT_TRUE(control);
    EXPECT_FALSE(loaded("libDownloaderQt.so"));

    const std::string log = download(control, server.url("/a"), dir.file("a"));
    EXPECT_EQ(readAll(dir.file("a")), "0123456789") << log;
    EXPECT_TRUE(loaded("libDownloaderQt.so"));
}

TEST(QtModule, WithoutTheModuleAControlStillDownloadsAndSaysWhyOnce)
{
    TempDir dir;
    TestServer server;
    server.reply("/a", {.body = "0123456789"});
    ASSERT_NE(dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    // The library alone in a folder: nothing to load beside it.
    const std::string copy = dir.file("libDownloader.so");
    std::filesystem::copy_file(DOWNLOADER_LIBRARY, copy);
    void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();

    ::testing::internal::CaptureStderr();
    for (const char* name : {"a", "b"}) {
        Ptr<Dispatch> control = createControl(lib);
        ASSERT_TRUE(control);
        const std::string log = download(control, server.url("/a"), dir.file(name));
        EXPECT_EQ(readAll(dir.file(name)), "0123456789") << log;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("libDownloaderQt.so"));
    EXPECT_EQ(err.find("Downloader: "), err.rfind("Downloader: ")) << err;
}
