// Shared by the page suites: a real DownLoad control with its change notices
// recorded, and page services that record instead of showing anything.
#pragma once

#include "control/DownLoad.h"
#include "platform/transfer/CurlTransfer.h"
#include "pages/PageServices.h"
#include "platform/qt/QtServices.h"
#include "downloader/Text.h"

#include "platform/services/ProgramRunner.h"

#include <QString>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dl::test {

// Keeps the names in the order the notices arrive, repeats included; the id is dropped.
class NoticeRecorder final : public com::PropertyNotifySink {
public:
    std::vector<std::u16string> names;
    void onChanged(com::DispId, std::u16string_view name) override { names.emplace_back(name); }
};

// One control as a frame would hold it.
struct ControlUnderTest {
    // The control gets factories, not finished objects: one makes its Qt services, the other a
    // curl transfer on the message pump it is handed.
    com::Ptr<DownLoad> control =
        DownLoad::create([] { return std::make_unique<QtServices>(); },
                         [](MessagePump& pump) { return makeCurlTransfer(pump, TransferSettings{}); });
    NoticeRecorder notices;

    ControlUnderTest()
    {
        // Initialised before the recorder is attached, so notices raised by initNew are not
        // recorded.
        control->initNew();
        control->adviseNotify(&notices);
    }
    // The control is given the recorder's bare address, and notices is destroyed before control,
    // so the link must be cut here while both still exist.
    ~ControlUnderTest() { control->unadviseNotify(&notices); }

    com::Ptr<com::Dispatch> dispatch() const { return control.query<com::Dispatch>(com::kIidDispatch); }
    com::Variant get(com::DispId id) const
    {
        com::Variant v;
        control->invoke(id, com::InvokeKind::Get, {}, &v);
        return v;
    }
    // Sets without recording: the notices then show only what a page did.
    void set(com::DispId id, com::Variant value)
    {
        com::Variant args[] = {std::move(value)};
        control->invoke(id, com::InvokeKind::Let, args, nullptr);
        // This also drops notices gathered earlier, so check those before calling set.
        notices.names.clear();
    }
};

// Starts nothing and reports success each time, so a page carries on as if the program had
// started.
struct RecordingRunner : ProgramRunner {
    std::vector<std::pair<std::u16string, int>> runs;
    bool run(std::u16string_view commandLine, int windowStyle) override
    {
        runs.emplace_back(commandLine, windowStyle);
        return true;
    }
};

struct RecordedServices {
    struct DialogCall {
        std::u16string title, filter;
    };
    std::vector<DialogCall> dialogs;
    // Answers are used up in order, one per dialog. With "a" and "b" queued, a third dialog gets
    // an empty text.
    std::deque<std::u16string> dialogAnswers;
    std::vector<std::u16string> messages;
    // Shared with the page services, so the runner stays alive as long as either side holds it.
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();

    // The callbacks capture this, so the object must stay in place and outlive every page that
    // uses the services.
    pages::PageServices services()
    {
        pages::PageServices s;
        // The last text argument is ignored; only title and filter are recorded.
        s.saveDialog = [this](QWidget*, std::u16string_view title, std::u16string_view filter, std::u16string_view) {
            dialogs.push_back({std::u16string(title), std::u16string(filter)});
            std::u16string a;
            if (!dialogAnswers.empty()) {
                a = dialogAnswers.front();
                dialogAnswers.pop_front();
            }
            return a;
        };
        s.showMessage = [this](QWidget*, std::u16string_view text) { messages.emplace_back(text); };
        s.runner = runner;
        return s;
    }
};

} // namespace dl::test

// QCOMPARE on UTF-16 texts.
inline QString q16(std::u16string_view s)
{
    // QChar and char16_t have the same layout. QString copies the text, so the view may end
    // afterwards, and the explicit size means no terminator is needed.
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
