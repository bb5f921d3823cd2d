// A long method called from a handler that runs nested inside another one on
// the same control (an event handler, a box, the pause wait, a wait for the
// server) is refused: it raises nothing, leaves the running call's request,
// file, flags and texts as they were, and the running call ends exactly as it
// does alone. Each case runs twice against the loopback server, alone and
// with the nested call, and the two runs are compared.
#include "support/CaseName.h"
#include "support/Harness.h"
#include "support/TempDir.h"
#include "tools/loopback/TestServer.h"

#include <gmock/gmock.h>

#include <ostream>

using namespace dl;
using namespace dl::test;
using com::HResult;

namespace {

using dl::test::PrintTo;

enum class Method { GetFileInformation, DownLoad, DLResume };
// Where the nested call is made from.
enum class Where { HeaderWait, StatusChange, ModalBox, Percent, RecievedBytes, DLComplete, PauseWait, ReadWait };

const char* nameOf(Method m)
{
    switch (m) {
    case Method::GetFileInformation: return "GetFileInformation";
    case Method::DownLoad: return "DownLoad";
    case Method::DLResume: return "DLResume";
    }
    return "?";
}

const char* nameOf(Where w)
{
    switch (w) {
    case Where::HeaderWait: return "HeaderWait";
    case Where::StatusChange: return "StatusChange";
    case Where::ModalBox: return "ModalBox";
    case Where::Percent: return "Percent";
    case Where::RecievedBytes: return "RecievedBytes";
    case Where::DLComplete: return "DLComplete";
    case Where::PauseWait: return "PauseWait";
    case Where::ReadWait: return "ReadWait";
    }
    return "?";
}

com::DispId dispIdOf(Method m)
{
    switch (m) {
    case Method::GetFileInformation: return ids::disp::kGetFileInformation;
    case Method::DownLoad: return ids::disp::kDownLoad;
    case Method::DLResume: return ids::disp::kDLResume;
    }
    return 0;
}

struct Case {
    std::string name;
    Method running, nested;
    Where where;
};

std::vector<Case> cases()
{
    const std::pair<Method, std::vector<Where>> scenes[] = {
        {Method::GetFileInformation, {Where::HeaderWait, Where::StatusChange, Where::ModalBox}},
        {Method::DownLoad,
         {Where::StatusChange, Where::ModalBox, Where::Percent, Where::RecievedBytes, Where::DLComplete,
          Where::PauseWait, Where::ReadWait}},
        {Method::DLResume,
         {Where::HeaderWait, Where::StatusChange, Where::Percent, Where::RecievedBytes, Where::DLComplete,
          Where::PauseWait}},
    };
    std::vector<Case> out;
    for (const auto& [running, wheres] : scenes)
        for (Where where : wheres)
            for (Method nested : {Method::GetFileInformation, Method::DownLoad, Method::DLResume})
                out.push_back({std::string(nameOf(nested)) + "From" + nameOf(where) + "During" + nameOf(running),
                               running, nested, where});
    return out;
}

constexpr std::size_t kSize = 200000;
constexpr std::uint32_t kSeed = 29;
constexpr std::size_t kPart = 50000; // what DLResume finds on disk
constexpr std::uint64_t kHeldAt = 12288; // the body waits there until the read's pump

// What a host can read of the control.
struct Snapshot {
    std::int16_t cCancel = 0, cPause = 0, inDL = 0, resumeSupported = 0, fileExists = 0, connected = 0;
    std::int32_t fileSize = 0, errorKind = 0;
    std::string errorCause;
    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os)
{
    *os << "{CCancel " << s.cCancel << ", CPause " << s.cPause << ", InDL " << s.inDL << ", ResumeSupported "
        << s.resumeSupported << ", FileExists " << s.fileExists << ", Connected " << s.connected << ", FileSize "
        << s.fileSize << ", ErrorKind " << s.errorKind << ", ErrorCause \"" << s.errorCause << "\"}";
}

// A box that runs a handler while it is open, as a modal box's own message loop would.
struct BoxServices : ScriptedServices {
    std::function<void()> whileOpen;
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override
    {
        if (whileOpen)
            whileOpen();
        return ScriptedServices::messageBox(text, title, style);
    }
};

struct Outcome {
    bool reached = false; // the place of the nested call was reached
    bool ran = true; // what the C++ method said
    HResult hr = com::hr::kOk; // what invoke said
    std::size_t raisedByNested = 0;
    Snapshot before, after; // around the nested call
    std::vector<std::string> events; // of the running call
    std::vector<std::string> followUp; // of the calls the test makes after it
    std::size_t requests = 0;
    std::string file; // what the running call (and a GetFileInformation's DownLoad) wrote
    std::string again; // what a later download on the same control wrote
    Snapshot end;
};

class Scene {
public:
    Scene(const Case& c, bool nest) : c_(c), nest_(nest)
    {
        control_ = DownLoad::create([] { return std::unique_ptr<PlatformServices>(); }, services_.transfers());
        control_->setClientSite(&services_);
        control_->advise(&log_);
        control_->initNew();
        services_.onPump = [this](int) { onPump(); };
        services_.whileOpen = [this] {
            if (armed_ && c_.where == Where::ModalBox)
                nestOnce();
        };
        log_.handler = [this](com::DispId id, std::span<com::Variant>) { onEvent(id); };
    }
    ~Scene()
    {
        control_->unadvise(&log_);
        control_ = {}; // the transfer goes before the services it pumps through
    }

    Outcome go()
    {
        const std::string body = generatedBytes(kSeed, 0, kSize);
        setUrl(server_.url("/f"));
        let(ids::disp::kSaveLocation, fromUtf8(target_));
        switch (c_.running) {
        case Method::GetFileInformation:
            server_.reply("/f", {.generatedSize = kSize, .seed = kSeed, .holdHeaders = held_});
            if (c_.where == Where::ModalBox) {
                let(ids::disp::kOnlineCheck, com::kTrue);
                services_.connection = {0, 0};
                services_.boxAnswers.push_back(box::kOk);
            }
            running([&] { control_->getFileInformation(); });
            let(ids::disp::kOnlineCheck, com::kFalse);
            control_->downLoad(); // the reply the header request left open
            break;
        case Method::DownLoad:
            server_.reply("/f", {.generatedSize = kSize, .seed = kSeed, .holdBody = held_, .holdBodyAt = kHeldAt});
            if (c_.where == Where::ModalBox) {
                let(ids::disp::kPromptOverwrite, com::kTrue);
                writeFile(target_, "the earlier file");
                services_.boxAnswers.push_back(box::kYes);
            }
            control_->getFileInformation();
            running([&] { control_->downLoad(); });
            break;
        case Method::DLResume: {
            const Resource resource{.generatedSize = kSize, .seed = kSeed, .etag = "\"v1\""};
            server_.handle("/f", [this, resource](const RecordedRequest& req) {
                Reply r = serveResource(resource, req);
                if (req.header("Range"))
                    r.holdHeaders = held_;
                return r;
            });
            control_->getFileInformation();
            writeFile(target_, body.substr(0, kPart));
            running([&] { control_->dlResume(); });
            break;
        }
        }
        out_.file = readFile(target_);
        out_.end = snapshot();

        // The control is free for the next download once the running call is over.
        server_.reply("/g", {.generatedSize = kSize, .seed = kSeed});
        setUrl(server_.url("/g"));
        let(ids::disp::kSaveLocation, fromUtf8(again_));
        control_->getFileInformation();
        control_->downLoad();
        out_.again = readFile(again_);
        out_.followUp = withoutFolder(log_.events);
        out_.requests = server_.requestCount();
        return out_;
    }

private:
    template <class F>
    void running(F call)
    {
        log_.clear();
        armed_ = true;
        call();
        armed_ = false;
        out_.events = withoutFolder(log_.events);
        log_.clear();
    }

    // Each run has a folder and a server of its own: the texts that name them
    // are compared without them.
    std::vector<std::string> withoutFolder(std::vector<std::string> events) const
    {
        std::string server = server_.url("/");
        server.pop_back();
        for (const std::string& own : {dir_.path().string(), server})
            for (std::string& e : events)
                for (std::size_t at; (at = e.find(own)) != std::string::npos;)
                    e.replace(at, own.size(), "<own>");
        return events;
    }

    void onPump()
    {
        if (!armed_)
            return;
        if (c_.where == Where::HeaderWait || c_.where == Where::ReadWait || (c_.where == Where::PauseWait && paused_))
            nestOnce();
        if (paused_) {
            paused_ = false;
            control_->pause(com::kFalse);
        }
        held_->open(); // once the wait has been seen
    }

    void onEvent(com::DispId id)
    {
        if (!armed_)
            return;
        using namespace ids::event;
        switch (c_.where) {
        case Where::StatusChange:
            if (id == kStatusChange)
                nestOnce();
            break;
        case Where::Percent:
            if (id == kPercent)
                nestOnce();
            break;
        case Where::RecievedBytes:
            if (id == kRecievedBytes)
                nestOnce();
            break;
        case Where::DLComplete:
            if (id == kDLComplete)
                nestOnce();
            break;
        case Where::PauseWait:
            if (id == kPercent && !pausedOnce_) {
                pausedOnce_ = paused_ = true;
                control_->pause(com::kTrue);
            }
            break;
        default: break;
        }
    }

    void nestOnce()
    {
        if (out_.reached)
            return;
        out_.reached = true;
        if (!nest_)
            return;
        out_.before = snapshot();
        const std::size_t raised = log_.events.size();
        switch (c_.nested) {
        case Method::GetFileInformation: out_.ran = control_->getFileInformation(); break;
        case Method::DownLoad: out_.ran = control_->downLoad(); break;
        case Method::DLResume: out_.ran = control_->dlResume(); break;
        }
        out_.hr = control_->invoke(dispIdOf(c_.nested), com::InvokeKind::Method, {}, nullptr);
        out_.raisedByNested = log_.events.size() - raised;
        out_.after = snapshot();
    }

    com::Variant get(com::DispId id)
    {
        com::Variant v;
        EXPECT_EQ(control_->invoke(id, com::InvokeKind::Get, {}, &v), com::hr::kOk);
        return v;
    }
    void let(com::DispId id, com::Variant v)
    {
        EXPECT_EQ(control_->invoke(id, com::InvokeKind::Let, {&v, 1}, nullptr), com::hr::kOk);
    }
    void setUrl(const std::string& url) { let(ids::disp::kUrl, fromUtf8(url)); }
    std::int16_t flag(com::DispId id) { return get(id).get<com::Flag>()->value; }

    Snapshot snapshot()
    {
        using namespace ids::disp;
        return {flag(kCCancel),
                flag(kCPause),
                flag(kInDL),
                flag(kResumeSupported),
                flag(kFileExists),
                flag(kConnected),
                *get(kFileSize).toLong(),
                *get(kErrorKind).toLong(),
                narrow(get(kErrorCause).toText())};
    }

    const Case& c_;
    const bool nest_;
    BoxServices services_;
    EventLog log_;
    com::Ptr<DownLoad> control_;
    TestServer server_;
    TempDir dir_;
    const std::string target_ = dir_.file("f.bin"), again_ = dir_.file("g.bin");
    std::shared_ptr<Latch> held_ = std::make_shared<Latch>();
    bool armed_ = false, paused_ = false, pausedOnce_ = false;
    Outcome out_;
};

std::string lastStatus(const std::vector<std::string>& events)
{
    for (auto e = events.rbegin(); e != events.rend(); ++e)
        if (e->rfind("StatusChange:", 0) == 0)
            return *e;
    return {};
}

class NestedLongMethod : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(NestedLongMethod, IsRefusedAndTheRunningCallEndsAsItWouldAlone)
{
    const Case& c = GetParam();
    const Outcome alone = Scene(c, false).go();
    const Outcome nested = Scene(c, true).go();
    const std::string body = generatedBytes(kSeed, 0, kSize);

    // The scene is what it should be without any nesting.
    ASSERT_TRUE(alone.reached) << "the place of the nested call never came";
    if (!(c.running == Method::GetFileInformation && c.where == Where::ModalBox)) {
        EXPECT_EQ(lastStatus(alone.events), c.running == Method::GetFileInformation
                                                ? "StatusChange:Retrieving File Information Complete!"
                                                : "StatusChange:Download Successful!");
        EXPECT_EQ(alone.file.size(), kSize);
        EXPECT_TRUE(alone.file == body);
    }
    EXPECT_TRUE(alone.again == body);

    // The nested call is refused, and says so both ways, with nothing raised or changed.
    ASSERT_TRUE(nested.reached);
    EXPECT_FALSE(nested.ran);
    EXPECT_EQ(nested.hr, com::hr::kBusy);
    EXPECT_EQ(nested.raisedByNested, 0u);
    EXPECT_EQ(nested.after, nested.before);

    // The running call cannot tell it happened.
    EXPECT_EQ(nested.events, alone.events);
    EXPECT_EQ(lastStatus(nested.events), lastStatus(alone.events));
    EXPECT_EQ(nested.end, alone.end);
    EXPECT_EQ(nested.file.size(), alone.file.size());
    EXPECT_TRUE(nested.file == alone.file) << "the file differs from the one written without the nested call";
    EXPECT_EQ(nested.requests, alone.requests);
    EXPECT_EQ(nested.followUp, alone.followUp);
    EXPECT_TRUE(nested.again == body) << "a later download on the control did not write the whole file";
}

INSTANTIATE_TEST_SUITE_P(Control, NestedLongMethod, ::testing::ValuesIn(cases()), dl::test::RowName());

// The refusal is one control's: a second control may download in full from a
// handler of the first, as a host with two downloads in one window would.
TEST(NestedLongMethodOnAnotherControl, RunsAndBothFilesAreWhole)
{
    TestServer server;
    TempDir dir;
    const std::string body = generatedBytes(kSeed, 0, kSize);
    server.reply("/a", {.generatedSize = kSize, .seed = kSeed});
    server.reply("/b", {.generatedSize = kSize, .seed = kSeed});
    ControlFixture first, second;
    first.setUrl(server.url("/a"));
    first.setSaveLocation(dir.file("a.bin"));
    second.setUrl(server.url("/b"));
    second.setSaveLocation(dir.file("b.bin"));
    bool ran = false;
    first.log.handler = [&](com::DispId id, std::span<com::Variant>) {
        if (id != ids::event::kPercent || ran)
            return;
        ran = true;
        EXPECT_TRUE(second.control->getFileInformation());
        EXPECT_EQ(second.control->invoke(ids::disp::kDownLoad, com::InvokeKind::Method, {}, nullptr), com::hr::kOk);
    };
    EXPECT_TRUE(first.control->getFileInformation());
    EXPECT_TRUE(first.control->downLoad());
    ASSERT_TRUE(ran);
    EXPECT_EQ(lastStatus(first.log.events), "StatusChange:Download Successful!");
    EXPECT_EQ(lastStatus(second.log.events), "StatusChange:Download Successful!");
    EXPECT_TRUE(readFile(dir.file("a.bin")) == body);
    EXPECT_TRUE(readFile(dir.file("b.bin")) == body);
}
