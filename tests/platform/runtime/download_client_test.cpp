// The typed client against the real control and the loopback server: what
// hosts rely on. Creation by name, the events in order with their typed
// arguments, the count a handler changes, the 64-bit figures and their
// fallback on a build without them, the failure as a value, the control's
// answer to a call, and letting go.
#include "downloader/DownLoadClient.h"
#include "downloader/PropertyBag.h"
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <functional>
#include <limits>
#include <optional>

using namespace dl;
using namespace dl::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr std::int32_t kLongMax = std::numeric_limits<std::int32_t>::max();

// The control as a build of it answers: this one, or one from before the
// extensions, with the members of the fixed table alone. It keeps count of
// the host's sinks and site.
class SeenControl final : public com::Dispatch, public com::Control, public com::PersistPropertyBag {
public:
    SeenControl(com::Ptr<DownLoad> inner, bool classic) : inner_(std::move(inner)), classic_(classic) {}

    com::HResult queryInterface(const com::Guid& iid, void** out) override
    {
        if (iid == com::kIidUnknown || iid == com::kIidDispatch || iid == ids::kIidDownLoad)
            *out = static_cast<com::Dispatch*>(this);
        else if (iid == com::kIidControl)
            *out = static_cast<com::Control*>(this);
        else if (iid == com::kIidPersistPropertyBag)
            *out = static_cast<com::PersistPropertyBag*>(this);
        else
            return *out = nullptr, com::hr::kNoInterface;
        addRef();
        return com::hr::kOk;
    }
    std::uint32_t addRef() override { return ++refs_; }
    std::uint32_t release() override
    {
        const std::uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    com::HResult invoke(com::DispId id, com::InvokeKind kind, std::span<com::Variant> args,
                        com::Variant* result) override
    {
        // The extensions sit from 0x68030100 (properties) and 0x60030100 (methods) on.
        if (classic_ && (id >= 0x68030100 || (id >= 0x60030100 && id < 0x68030000)))
            return com::hr::kMemberNotFound;
        return inner_->invoke(id, kind, args, result);
    }
    com::HResult setClientSite(com::ControlSite* site) override
    {
        sited = site != nullptr;
        return inner_->setClientSite(site);
    }
    com::HResult setExtent(com::SizeTwips size) override { return inner_->setExtent(size); }
    com::SizeTwips extent() const override { return inner_->extent(); }
    com::HResult advise(com::EventSink* sink) override
    {
        ++sinks;
        return inner_->advise(sink);
    }
    com::HResult unadvise(com::EventSink* sink) override
    {
        --sinks;
        return inner_->unadvise(sink);
    }
    com::HResult adviseNotify(com::PropertyNotifySink* sink) override
    {
        ++notifySinks;
        return inner_->adviseNotify(sink);
    }
    com::HResult unadviseNotify(com::PropertyNotifySink* sink) override
    {
        --notifySinks;
        return inner_->unadviseNotify(sink);
    }
    std::vector<com::Guid> propertyPages() const override { return inner_->propertyPages(); }
    com::Guid pageForProperty(com::DispId id) const override { return inner_->pageForProperty(id); }
    com::HResult initNew() override { return inner_->initNew(); }
    com::HResult load(com::PropertyBag& bag) override { return inner_->load(bag); }
    com::HResult save(com::PropertyBag& bag) override { return inner_->save(bag); }

    int sinks = 0, notifySinks = 0;
    bool sited = false;
    std::uint32_t refs() const { return refs_; }

private:
    ~SeenControl() = default;
    std::uint32_t refs_ = 1;
    com::Ptr<DownLoad> inner_;
    bool classic_;
};

// The typed events as "Name:argument", in the raw log's spelling.
struct Recorder final : DownLoadEvents {
    std::vector<std::string> events;
    std::vector<std::int64_t> wholes; // RecievedBytes' 64-bit figure
    std::vector<DownLoadProperty> changed;
    std::function<void(const std::string&)> after; // runs inside the handler, once the event is noted
    std::function<void(std::int32_t&)> count; // may change RecievedBytes' count

    void note(std::string e)
    {
        events.push_back(std::move(e));
        if (after)
            after(events.back());
    }
    void onDLComplete() override { note("DLComplete"); }
    void onDLError(std::u16string_view d) override { note("DLError:" + toUtf8(d)); }
    void onDLECode(std::int32_t c) override { note("DLECode:" + std::to_string(c)); }
    void onRecievedBytes(std::int32_t& n, std::int64_t whole) override
    {
        wholes.push_back(whole);
        note("RecievedBytes:" + std::to_string(n));
        if (count)
            count(n);
    }
    void onPercent(std::int32_t p) override { note("Percent:" + std::to_string(p)); }
    void onStatusChange(std::u16string_view s) override { note("StatusChange:" + toUtf8(s)); }
    void onRate(std::u16string_view r) override { note("Rate:" + toUtf8(r)); }
    void onTimeLeft(std::u16string_view t) override { note("TimeLeft:" + toUtf8(t)); }
    void onConnectionState(std::u16string_view s) override { note("ConnectionState:" + toUtf8(s)); }
    void onPropertyChanged(DownLoadProperty p) override { changed.push_back(p); }
};

enum class Build { Current, Classic };

// A real control on scripted services, hosted by a client; the raw log
// hears the control after the client does.
struct ClientFixture {
    ScriptedServices services;
    int ownServicesMade = 0; // the control fell back on services of its own: it lost its site
    TestServer server;
    TempDir dir;
    std::string target = dir.file("out.bin");
    EventLog raw;
    Recorder typed;
    com::Ptr<DownLoad> control;
    com::Ptr<SeenControl> seen; // what the client holds
    std::optional<DownLoadClient> client;

    explicit ClientFixture(Build build = Build::Current)
    {
        control = DownLoad::create(
            [this] {
                ++ownServicesMade;
                return std::make_unique<BorrowedServices>(services);
            },
            services.transfers());
        seen = com::Ptr<SeenControl>::adopt(new SeenControl(control, build == Build::Classic));
        client.emplace(seen.get(), &services);
        control->advise(&raw);
        client->setEvents(&typed);
        EXPECT_EQ(client->initNew(), CallResult::Ok);
    }
    ~ClientFixture()
    {
        if (control)
            control->unadvise(&raw);
        client.reset();
        seen = {};
        control = {};
    }
    void serve(const std::string& body) { server.reply("/f", {.body = body}); }
    void aim(const std::string& path)
    {
        EXPECT_EQ(client->setUrl(fromUtf8(server.url(path))), CallResult::Ok);
        EXPECT_EQ(client->setSaveLocation(fromUtf8(target)), CallResult::Ok);
    }
    void fetch(const std::string& path)
    {
        aim(path);
        EXPECT_EQ(client->getFileInformation(), CallResult::Ok);
        EXPECT_EQ(client->downLoad(), CallResult::Ok);
    }
};

} // namespace

TEST(DownLoadClient, CreatesTheControlByNameOrSaysWhyNot)
{
    TempDir dir;
    ::setenv("DL_REGISTRY_FILE", dir.file("registry.ini").c_str(), 1);
    void* lib = dlopen(DOWNLOADER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using Register = com::HResult (*)();
    ASSERT_EQ(reinterpret_cast<Register>(dlsym(lib, "DllRegisterServer"))(), com::hr::kOk);

    TestServer server;
    server.reply("/n.bin", {.body = "by name"});
    ScriptedServices services;
    {
        DownLoadClient client(ids::kProgIdDownLoad, &services);
        ASSERT_TRUE(client) << client.created().error;
        Recorder typed;
        client.setEvents(&typed);
        ASSERT_EQ(client.initNew(), CallResult::Ok);
        EXPECT_EQ(client.chunk(), 1024);
        client.setUrl(fromUtf8(server.url("/n.bin")));
        client.setSaveLocation(fromUtf8(dir.file("n.bin")));
        client.getFileInformation();
        client.downLoad();
        EXPECT_EQ(readFile(dir.file("n.bin")), "by name");
        EXPECT_EQ(typed.events.back(), "StatusChange:Download Successful!");
        EXPECT_GT(services.pumps, 0) << "the control pumped other services than the host's";
    }

    // Nothing by that name: an empty client that says so, and whose calls do nothing.
    DownLoadClient none("Downloader.Nothing", &services);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.created().hr, com::hr::kClassNotRegistered);
    EXPECT_THAT(none.created().error, HasSubstr("Downloader.Nothing"));
    EXPECT_EQ(none.initNew(), CallResult::NotSupported);
    EXPECT_EQ(none.downLoad(), CallResult::NotSupported);
    EXPECT_EQ(none.setUrl(u"http://127.0.0.1/"), CallResult::NotSupported);
    EXPECT_EQ(none.url(), u"");
    EXPECT_EQ(none.fileSize(), 0);
    EXPECT_FALSE(none.lastFailure().failed());
    ::unsetenv("DL_REGISTRY_FILE");
}

TEST(DownLoadClient, DeliversEveryEventInOrderWithItsTypedArgument)
{
    ClientFixture f;
    f.serve(generatedBytes(3, 0, 2500));
    f.client->setOnlineCheck(true); // the connection state events too
    std::optional<CallResult> nested;
    f.typed.after = [&](const std::string& e) {
        if (!nested && e == "StatusChange:Recieving File, Inputting DATA to File.")
            nested = f.client->getFileInformation();
    };
    f.fetch("/f");
    EXPECT_EQ(readFile(f.target), generatedBytes(3, 0, 2500));
    // The typed sink hears what the control raised, as it raised it.
    EXPECT_EQ(f.typed.events, f.raw.events);
    EXPECT_THAT(f.typed.events, ::testing::Contains(::testing::StartsWith("ConnectionState:")));
    EXPECT_THAT(f.typed.wholes, ElementsAre(1024, 2048, 2500, 2500));
    // A long method called while one runs is refused, visibly, and raises nothing.
    EXPECT_EQ(nested, CallResult::Busy);
    EXPECT_FALSE(f.client->lastFailure().failed());
    EXPECT_THAT(f.typed.changed,
                ElementsAre(DownLoadProperty::OnlineCheck, DownLoadProperty::Url, DownLoadProperty::SaveLocation));
}

// The count is the event's argument by reference: what the handler leaves
// is what the control goes on with. Past the Long, with AnySize, the count
// holds at its end and the 64-bit figure comes beside it.
TEST(DownLoadClient, AHandlerChangesTheCountByReference)
{
    struct Case {
        const char* name;
        bool anySize;
        std::int32_t setTo;
        std::vector<std::int32_t> counts;
        std::vector<std::int64_t> wholes;
        std::int64_t bytesWritten;
    };
    const Case cases[] = {
        {"BackToNothing", false, 0, {1024, 1024, 1476, 1476}, {1024, 1024, 1476, 1476}, 1476},
        {"PastTheLong",
         true,
         kLongMax - 647,
         {1024, kLongMax, kLongMax, kLongMax},
         {1024, kLongMax + 377LL, kLongMax + 829LL, kLongMax + 829LL},
         kLongMax + 829LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.serve(std::string(2500, 'r'));
        f.client->setAnySize(c.anySize);
        bool changed = false;
        std::vector<std::int32_t> counts;
        f.typed.count = [&](std::int32_t& n) {
            counts.push_back(n);
            if (!changed) {
                changed = true;
                n = c.setTo;
            }
        };
        f.fetch("/f");
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(f.typed.wholes, c.wholes);
        EXPECT_EQ(f.client->bytesWritten(), c.bytesWritten);
        EXPECT_EQ(f.typed.events.back(), "StatusChange:Download Successful!");
        EXPECT_EQ(readFile(f.target), std::string(2500, 'r'));
    }
}

TEST(DownLoadClient, TheWholeFiguresComeFromTheLongMembersWhereABuildHasNoOthers)
{
    {
        // Past the Long: FileSize holds at its end, fileSize() is the whole.
        ClientFixture f;
        f.server.reply("/big", {.headers = {{"Content-Length", "3000000000"}}, .contentLength = false});
        f.client->setAnySize(true);
        f.aim("/big");
        f.client->getFileInformation();
        EXPECT_EQ(f.client->fileSizeLong(), kLongMax);
        EXPECT_EQ(f.client->fileSize(), 3000000000LL);
    }
    ClientFixture f(Build::Classic);
    f.serve(std::string(2500, 'c'));
    f.fetch("/f");
    EXPECT_EQ(readFile(f.target), std::string(2500, 'c'));
    EXPECT_EQ(f.client->fileSize64(), std::nullopt);
    EXPECT_EQ(f.client->fileSize(), 2500);
    EXPECT_EQ(f.client->bytesWritten64(), std::nullopt);
    EXPECT_EQ(f.client->bytesWritten(), 2500); // the last RecievedBytes
    EXPECT_EQ(f.typed.wholes, (std::vector<std::int64_t>{1024, 2048, 2500, 2500}));
    // Every extension reads as missing, and setting one says so.
    for (const DownLoadPropertyInfo& p : downLoadProperties()) {
        SCOPED_TRACE(std::string(p.name));
        EXPECT_EQ(f.client->value(p.property).isEmpty(), p.extension);
        if (p.extension && p.writable) {
            EXPECT_EQ(f.client->setValue(p.property, com::Variant(std::int32_t{1})), CallResult::NotSupported);
        }
    }
    EXPECT_EQ(f.client->setHeaderTimeout(5), CallResult::NotSupported);
    EXPECT_EQ(f.client->headerTimeout(), std::nullopt);
    EXPECT_EQ(f.client->statusCode(), std::nullopt);
    // Abandon, which it lacks, is its Cancel.
    EXPECT_EQ(f.client->abandon(), CallResult::Ok);
    EXPECT_TRUE(f.client->cCancel());
}

TEST(DownLoadClient, TheLastFailureIsAValue)
{
    struct Case {
        const char* name;
        Build build;
        bool refused; // else a 404
        std::int32_t kind;
        bool withCause;
    };
    const Case cases[] = {
        {"NotFound", Build::Current, false, ids::error_kind::kReply, true},
        {"Refused", Build::Current, true, ids::error_kind::kNetwork, true},
        // Told by the error code alone.
        {"NotFoundByAClassicBuild", Build::Classic, false, ids::error_kind::kReply, false},
        {"RefusedByAClassicBuild", Build::Classic, true, ids::error_kind::kOther, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f(c.build);
        f.server.reply("/missing", {.status = "HTTP/1.1 404 Not Found", .body = "no"});
        f.serve("there");
        f.client->setUrl(fromUtf8(c.refused ? refusedUrl("/f") : f.server.url("/missing")));
        f.client->getFileInformation();
        const DownLoadFailure failure = f.client->lastFailure();
        EXPECT_TRUE(failure.failed());
        EXPECT_EQ(failure.kind, c.kind);
        // The status where the control tells it.
        EXPECT_EQ(failure.status, c.refused || !f.client->statusCode() ? 0 : 404);
        EXPECT_EQ(failure.cause.empty(), !c.withCause) << toUtf8(failure.cause);

        f.fetch("/f"); // a success clears it
        EXPECT_EQ(readFile(f.target), "there");
        EXPECT_FALSE(f.client->lastFailure().failed());
        EXPECT_EQ(f.client->lastFailure().cause, u"");
    }
}

TEST(DownLoadClient, LetsGoOfTheControlWhenItGoesEvenFromAHandler)
{
    {
        ClientFixture f;
        f.serve("after the client");
        f.aim("/f");
        EXPECT_TRUE(f.seen->sited);
        EXPECT_GT(f.seen->refs(), 1u);
        f.client.reset();
        EXPECT_FALSE(f.seen->sited);
        EXPECT_EQ(f.seen->sinks, 0);
        EXPECT_EQ(f.seen->notifySinks, 0);
        EXPECT_EQ(f.seen->refs(), 1u) << "the client kept a reference";
        // The control goes on without it: no event reaches its sink.
        EXPECT_EQ(f.ownServicesMade, 0);
        f.control->getFileInformation();
        EXPECT_EQ(f.raw.events.back(), "StatusChange:Retrieving File Information Complete!");
        EXPECT_TRUE(f.typed.events.empty()) << f.typed.events.front();
        EXPECT_EQ(f.ownServicesMade, 1) << "the control is still sited on the client's services";
    }
    // From its own handler, in the middle of a download it started.
    ClientFixture f;
    const std::string body = generatedBytes(4, 0, 2500);
    f.serve(body);
    f.typed.after = [&](const std::string& e) {
        if (e == "RecievedBytes:1024")
            f.client.reset();
    };
    f.aim("/f");
    f.client->getFileInformation();
    DownLoadClient& client = *f.client;
    EXPECT_EQ(client.downLoad(), CallResult::Ok);
    EXPECT_FALSE(f.client);
    EXPECT_EQ(f.seen->sinks, 0);
    EXPECT_EQ(f.seen->refs(), 1u);
    EXPECT_EQ(f.typed.events.back(), "RecievedBytes:1024");
    EXPECT_EQ(f.raw.events.back(), "StatusChange:Download Successful!");
    EXPECT_EQ(readFile(f.target), body);
}

// What the control answered, for a host's message: the call that returned
// last, a nested one before the call it runs in; a client without a control
// keeps what it had.
TEST(DownLoadClient, KeepsTheControlsAnswerToTheLastCall)
{
    ClientFixture f;
    EXPECT_EQ(f.client->lastHResult(), com::hr::kOk);
    com::MemoryPropertyBag refused;
    refused.set(u"CHUNK", std::u16string(u"65.536"));
    struct Case {
        const char* name;
        std::function<CallResult()> call;
        CallResult result;
        com::HResult answer;
    };
    const Case cases[] = {
        {"AValueOfTheWrongType",
         [&] { return f.client->setValue(DownLoadProperty::Chunk, com::Variant(std::u16string(u"many"))); },
         CallResult::Failed, com::hr::kTypeMismatch},
        {"ABagTheControlRefuses", [&] { return f.client->load(refused); }, CallResult::Failed,
         com::hr::kInvalidPropertyValue},
        {"ASetting", [&] { return f.client->setChunk(2048); }, CallResult::Ok, com::hr::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(f.client->lastHResult(), c.answer);
    }

    // A long method called from a handler of one that runs.
    f.serve("nested");
    std::optional<com::HResult> nested;
    f.typed.after = [&](const std::string& e) {
        if (!nested && e.starts_with("RecievedBytes:")) {
            f.client->downLoad();
            nested = f.client->lastHResult();
        }
    };
    f.fetch("/f");
    EXPECT_EQ(nested, com::hr::kBusy);
    EXPECT_EQ(f.client->lastHResult(), com::hr::kOk);

    ClientFixture classic(Build::Classic);
    EXPECT_EQ(classic.client->setHeaderTimeout(5), CallResult::NotSupported);
    EXPECT_EQ(classic.client->lastHResult(), com::hr::kMemberNotFound);

    DownLoadClient none("Downloader.Nothing", &f.services);
    EXPECT_EQ(none.downLoad(), CallResult::NotSupported);
    EXPECT_EQ(none.lastHResult(), com::hr::kOk);
}
