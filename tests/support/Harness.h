// Test doubles around a real DownLoad control: scripted platform services
// (pump, boxes, clock, connection state) over the real transfer layer, an
// event recorder, and the control hosted by the typed client as hosts do.
#pragma once

#include "control/DownLoad.h"
#include "downloader/DownLoadClient.h"
#include "platform/transfer/CurlTransfer.h"
#include "platform/transfer/Transfer.h"
#include "downloader/Text.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace dl::test {

inline std::string narrow(std::u16string_view s) { return toUtf8(s); }

struct BoxCall {
    std::string text, title;
    int style = 0;
};

class ScriptedServices : public PlatformServices, public com::ControlSite {
public:
    // Called at every pump, with how often it has been called before.
    std::function<void(int)> onPump;
    int pumps = 0;
    int waitingPumps = 0; // pumps allowed to wait for the next message

    bool answerable = true; // what canAsk() says
    std::deque<int> boxAnswers;
    std::vector<BoxCall> boxes;
    std::deque<std::u16string> inputAnswers;
    std::vector<BoxCall> inputs; // text is the prompt, title the title, style unused

    float clock = 1000.0f; // the clock moves by `clockStep` at every read
    float clockStep = 0.25f;
    ConnectionState connection{1, 2};
    int connectionQueries = 0;
    TransferSettings settings;

    void pumpMessages(int maxWaitMs) override
    {
        const int n = pumps++;
        if (maxWaitMs > 0)
            ++waitingPumps;
        if (onPump)
            onPump(n);
    }
    bool canAsk() override { return answerable; }
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override
    {
        boxes.push_back({narrow(text), narrow(title), style});
        if (boxAnswers.empty()) {
            ADD_FAILURE() << "unscripted message box: " << narrow(text);
            throw std::runtime_error("unscripted message box");
        }
        const int a = boxAnswers.front();
        boxAnswers.pop_front();
        return a;
    }
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title, std::u16string_view) override
    {
        inputs.push_back({narrow(prompt), narrow(title), 0});
        if (inputAnswers.empty()) {
            ADD_FAILURE() << "unscripted input box";
            throw std::runtime_error("unscripted input box");
        }
        auto a = inputAnswers.front();
        inputAnswers.pop_front();
        return a;
    }
    float clockSeconds() override
    {
        clock += clockStep;
        return clock;
    }
    ConnectionState connectionState() override
    {
        ++connectionQueries;
        return connection;
    }
    // The transfer of a control on this site: the real one, with `settings`
    // as they are when the control first needs it.
    TransferFactory transfers()
    {
        return [this](MessagePump& pump) { return makeCurlTransfer(pump, settings); };
    }

    // ControlSite
    PlatformServices* services() override { return this; }
};

// The control's own services, should it lose its site while a method runs
// (its host let go of it from a handler): the scripted ones still.
class BorrowedServices final : public PlatformServices {
public:
    explicit BorrowedServices(ScriptedServices& s) : s_(s) {}
    void pumpMessages(int maxWaitMs) override { s_.pumpMessages(maxWaitMs); }
    bool canAsk() override { return s_.canAsk(); }
    int messageBox(std::u16string_view text, std::u16string_view title, int style) override
    {
        return s_.messageBox(text, title, style);
    }
    std::u16string inputBox(std::u16string_view prompt, std::u16string_view title, std::u16string_view answer) override
    {
        return s_.inputBox(prompt, title, answer);
    }
    float clockSeconds() override { return s_.clockSeconds(); }
    ConnectionState connectionState() override { return s_.connectionState(); }

private:
    ScriptedServices& s_;
};

// Records every event as "Name:argument" and lets a test act inside handlers.
class EventLog final : public com::EventSink {
public:
    std::vector<std::string> events;
    std::function<void(com::DispId, std::span<com::Variant>)> handler;

    void onEvent(com::DispId id, std::span<com::Variant> args) override
    {
        std::string e = name(id);
        if (!args.empty())
            e += ":" + narrow(args[0].toText());
        events.push_back(e);
        if (handler)
            handler(id, args);
    }
    static std::string name(com::DispId id)
    {
        static const char* names[] = {"?",       "DLComplete",   "DLError", "DLECode",  "RecievedBytes",
                                      "Percent", "StatusChange", "Rate",    "TimeLeft", "ConnectionState"};
        static_assert(std::size(names) == ids::event::kConnectionState + 1, "one name per event, by its identifier");
        return id >= 1 && id <= 9 ? names[id] : "?";
    }
    // Only the events with these names, in order.
    std::vector<std::string> only(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            for (const char* n : names)
                if (e.rfind(std::string(n) + ":", 0) == 0 || e == n)
                    out.push_back(e);
        return out;
    }
    void clear() { events.clear(); }
};

// A control hosted by the client on a scripted site, its events also
// advised to a log as they come; new-instance defaults set.
struct ControlFixture {
    ScriptedServices services;
    EventLog log;
    com::Ptr<DownLoad> control;
    DownLoadClient client; // the host's reference and its site

    ControlFixture()
        : control(
              DownLoad::create([this] { return std::make_unique<BorrowedServices>(services); }, services.transfers())),
          client(control.get(), &services)
    {
        control->advise(&log);
        client.initNew();
    }
    ~ControlFixture()
    {
        if (control) // a test may have released it from a handler
            control->unadvise(&log);
        // The transfer goes before the services it pumps through.
        client.reset();
        control = {};
    }
    // The dispatch interface itself, for the tests of its table.
    com::Variant get(com::DispId id)
    {
        com::Variant v;
        EXPECT_EQ(control->invoke(id, com::InvokeKind::Get, {}, &v), com::hr::kOk);
        return v;
    }
    void let(com::DispId id, com::Variant v)
    {
        EXPECT_EQ(control->invoke(id, com::InvokeKind::Let, {&v, 1}, nullptr), com::hr::kOk);
    }
    void setUrl(const std::string& url) { EXPECT_EQ(client.setUrl(fromUtf8(url)), CallResult::Ok); }
    void setSaveLocation(const std::string& path) { EXPECT_EQ(client.setSaveLocation(fromUtf8(path)), CallResult::Ok); }
    std::int32_t fileSize() { return client.fileSizeLong(); }
    std::int16_t flag(com::DispId id) { return get(id).get<com::Flag>()->value; }
};

// A new control resuming `target` from `url`, as a later process would:
// the header request, then the resume. Returns the resume's events.
inline std::vector<std::string> resumeInNewControl(const std::string& url, const std::string& target,
                                                   std::int32_t chunk = 1024)
{
    ControlFixture g;
    g.client.setChunk(chunk);
    g.setUrl(url);
    g.setSaveLocation(target);
    g.control->getFileInformation();
    g.log.clear();
    g.control->dlResume();
    return g.log.events;
}

} // namespace dl::test
