// Form2, Fetchpane's one window: it reads the hand-off and settings files,
// drives one DownLoad control (created by its programmatic name and hosted by
// the typed client), shows the progress and offers the window's commands.
#pragma once

#include "platform/qt/QtServices.h"
#include "downloader/DownLoadClient.h"
#include "downloader/PlatformServices.h"
#include "platform/services/ProgramRunner.h"
#include "window/Display.h"
#include "window/PaintPace.h"
#include "window/ProgramFolders.h"
#include "window/WebBrowser.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QPushButton;

namespace dl {
class ElidingLabel;
}

namespace dl::window {

class SingleProgress;
struct HandOff;

// A failure's cause as the status line shows it: the font it fits in, and
// the text (cut with "…" only when even the smallest font cannot hold it).
struct CauseLayout {
    QFont font;
    QString text;
};
CauseLayout fitCause(const QString& text, QFont font, QSize room);

struct Form2Options {
    std::filesystem::path folder; // holds DINFO.tmp, and the others unless they are given
    std::filesystem::path settingsFolder; // holds DSETT.ini (empty: folder)
    std::filesystem::path downloadsFolder; // holds My Downloaded Files (empty: folder)
    // Starts the "start " and "Explorer " command lines; a WatchedRunner
    // (Opener.h) also says when nothing could open the file or folder.
    ProgramRunner* runner = nullptr;
    PlatformServices* services = nullptr; // handed to the control through its site
    std::u16string codePage; // the address behind Label8
    // The user's web browser, which Command4 names and starts (none: it says so).
    std::optional<WebBrowser> browser;
    ProgramStarter* starter = nullptr;
    std::u16string registerCommand; // shown when the control cannot be created
    bool closeOnSignals = false; // SIGTERM, SIGINT, SIGHUP close the window (runFetchpane)
};

class Form2 : public QWidget, public DownLoadEvents {
    Q_OBJECT
public:
    explicit Form2(Form2Options options, QWidget* parent = nullptr);
    ~Form2() override;

    // DownLoad1 could not be created: why, for the user.
    const std::optional<std::string>& controlError() const { return controlError_; }

    // The start-up sequence; returns when the download is over or the window
    // has been closed.
    void Load();
    // True once the Unload handler has run: the program ends.
    bool isUnloaded() const { return unloaded_; }
    // True once a hand-off file was found and read.
    bool handOffRead() const { return handOffRead_; }
    // True once the control reported a completed download.
    bool completed() const { return completed_; }
    // True when start-up refused a file or folder others may have planted (a
    // box said which): the program ends with status 1.
    bool refused() const { return refused_; }
    // True while the control's DownLoad runs: it may hold its file open.
    bool downloading() const { return downloading_; }
    // The status line and the cause of a failure, for a log.
    QString failureText() const;
    // Shows the cause of a failure under the status text, whole where the
    // status line has room, and as the status line's tooltip (empty: none).
    void setCause(const QString& cause);
    // The window's own word on the file (where an earlier copy went, what a
    // cut download is kept as), shown as the cause is, before it.
    void setNotice(const QString& notice);
    QString notice() const { return notice_; }

    SingleProgress& Progress() const { return *progress_; }
    QTimer& Timer1() { return timer1_; }
    // The whole size the control announced; -1 while it is unknown.
    std::int64_t FileSize() const { return fileSize_; }

    int Check1Value() const;
    void setCheck1Value(int value);

    // The timer's work, in its six steps.
    void Tick();
    // Draws the bar and the percent label from the latest figures now, rather
    // than at the pace's next turn (about 20 a second).
    void drawFigures();

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

public:
    // DownLoad1's events.
    void onRecievedBytes(std::int32_t& count, std::int64_t whole) override;
    void onStatusChange(std::u16string_view status) override;
    void onRate(std::u16string_view rate) override;
    void onTimeLeft(std::u16string_view timeLeft) override;
    void onDLComplete() override;

private:
    void buildControls();
    void setText(QLabel* l, const QString& text);
    void setText(QLabel* l, std::u16string_view text);
    // For the texts every chunk brings: compared with what the label was last
    // given here, which costs less than reading the label's text back. True
    // when the text changed.
    bool setText(QLabel* l, std::optional<std::u16string>& shown, std::u16string_view text);
    // The cause and the notice below the status text, placed for the text it shows now.
    void placeBelowStatus();
    // Command4's text for the browser, in the font that fits its label.
    void nameBrowserLink();

    void Unload();

    // Hands the browser's request settings to the control; false when the
    // download must not start (the cause says why).
    bool setRequest(const HandOff& handOff);
    // The name in the reply's Content-Disposition, where it gives one.
    void nameFromReply();

    void showErrorCause();
    // The cause of a failure, beside the status line; the first one stays.
    void showCause(std::u16string_view text);
    // Tells why with a box and closes the window.
    void refuse(const std::u16string& text);

    void RecievedBytes(std::int64_t lnumBYTES);
    // The bar, the percent label and the caption take the latest figures.
    void showFigures();
    void DLComplete();

    void Command1Click();
    void Command2Click();
    void Command3Click();
    void Command4Click();
    void Label8Click();
    QString folderPath() const;
    std::filesystem::path settingsFile() const;
    std::filesystem::path downloadFolder() const; // My Downloaded Files
    void run(const std::u16string& commandLine, int windowStyle);
    // Starts the opener on `commandLine`. A runner that reports nothing is
    // done with it at once; a WatchedRunner's word comes later: when it
    // could not open `what`, the status line says why and `failed` runs,
    // else `opened` runs. Failed: the opener could not be started (said too).
    enum class Opening { Done, Waiting, Failed };
    Opening open(const std::u16string& commandLine, int windowStyle, const std::string& what,
                 std::function<void()> opened, std::function<void()> failed);

    Form2Options options_;
    std::optional<DownLoadClient> DownLoad1_; // empty once the window has let go of it
    std::optional<std::string> controlError_;
    bool unloaded_ = false;
    bool shown_ = false;
    bool handOffRead_ = false;
    bool completed_ = false;
    bool refused_ = false;
    bool downloading_ = false;
    std::optional<int> connections_; // the settings file's CNX line, kept as it was
    bool ticked_ = false; // the caption shows the percent from the first tick on
    bool noReply_ = false; // the header request got no reply: nothing is known of the size
    QString cause_, notice_;

    QTimer timer1_;
    // The bar and the percent label follow every chunk in their figures;
    // their drawing keeps this pace.
    PaintPace figures_{std::chrono::milliseconds(50), [this] { showFigures(); }};
    QTimer openFolderWait_; // Open Folder closes the window when the opener has not failed by then
    SingleProgress* progress_ = nullptr;
    QCheckBox* Check1_ = nullptr;
    QPushButton *Command1_ = nullptr, *Command2_ = nullptr, *Command3_ = nullptr;
    QLabel *Label6_ = nullptr, *Percent_ = nullptr;
    QLabel *BytesLeft_ = nullptr, *BytesRead_ = nullptr, *CurFile_ = nullptr, *CurSpeed_ = nullptr;
    QLabel *CurURL_ = nullptr, *CurUSER_ = nullptr, *SaveTo_ = nullptr, *TimeLeft_ = nullptr;
    std::optional<std::u16string> shownStatus_, shownPercent_; // set only through setText
    QLabel* ErrorCause_ = nullptr;
    PercentText percentText_;

    // Window variables, in 64 bits: files past 2 GiB count on.
    std::int64_t fileSize_ = 0;
    std::optional<std::int64_t> Read_;
    // The bar's maximum and value as whole numbers, taken and refused as the
    // bar takes them: a Single holds neither exactly past 16 MB.
    std::int64_t barMax_ = 100, barValue_ = 0;
    std::u16string Speed_, TLeft_;
};

} // namespace dl::window
