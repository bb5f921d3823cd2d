// dlcli's side of the control: the sink of its events, which draws the progress line on standard error (redrawn in
// place on a terminal, a line every quarter for a log) and keeps what the
// end of the run reports: completion, the last error, the file written.
#pragma once

#include "downloader/DownLoadClient.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace dl::cli {

// A file as it was before the run, to tell whether the run touched it.
struct FileBefore {
    bool existed = false;
    struct stat st {};
};
FileBefore fileBefore(const char* path);

// `withFile` when this run created or changed `path`, `unchanged` when it is
// as it was, and a message naming no file when there is none. Async-signal-safe.
const char* interruptedWording(const char* path, const FileBefore& was, const char* withFile, const char* unchanged);

class ProgressHost final : public DownLoadEvents {
public:
    // `fileOpened` runs when the control has opened its file. The control's
    // status texts are shown only when `verbose`; nothing but errors when `quiet`.
    ProgressHost(bool quiet, bool verbose, std::function<void()> fileOpened);

    // Before a retry: what the last attempt left is no longer this one's.
    void newAttempt();
    // Kept equal to whether a progress line waits for its end, for a signal
    // handler that writes after it.
    void mirrorLineShown(volatile std::sig_atomic_t* flag) { lineMirror_ = flag; }

    void onDLComplete() override { completed = true; }
    void onDLError(std::u16string_view description) override;
    void onDLECode(std::int32_t code) override { lastCode = code; }
    void onRecievedBytes(std::int32_t& count, std::int64_t whole) override;
    void onPercent(std::int32_t) override { progress(); }
    void onStatusChange(std::u16string_view text) override { status(text); }
    void onConnectionState(std::u16string_view text) override { status(text); }

    // -1: the total is unknown, and the line shows bytes and speed only.
    void setTotal(std::int64_t total) { total_ = total; }
    std::int64_t total() const { return total_; }
    // Shown in place of the path the control writes to.
    void setShownTarget(std::string shown) { shownTarget_ = std::move(shown); }
    void finishLine();
    std::int64_t bytes() const { return bytes_; }
    // False when no chunk came: a resume of a file that was whole already.
    bool receivedAny() const { return started_; }
    // The file the control opened, which the extension of the address or an
    // answer to the overwrite question may have renamed; empty until then.
    const std::u16string& target() const { return target_; }
    // The run changed that file: it holds what arrived. An earlier copy stays
    // as it was where the body had no length and did not end whole.
    bool targetChanged() const;
    // The run wrote the part kept beside that file, which stayed as it was.
    bool partChanged() const;

    // What an interrupt leaves, for its message. `fallback` is the file asked
    // for, and `before` that file before the run.
    const char* interruptMessage(const std::string& fallback, const FileBefore& before);

    bool completed = false;
    std::string lastError;
    std::int32_t lastCode = 0;

private:
    using Clock = std::chrono::steady_clock;

    void status(std::u16string_view text);
    bool noteTarget(const std::u16string& status);
    void received(std::int64_t n);
    // The line's own figures, all in one unit system (the control's rate
    // text counts in another); 100% only once every byte is in.
    std::int32_t percent() const;
    std::string speed(double seconds) const;
    std::string left(double seconds) const;
    void progress();
    void setLineShown(bool shown);

    std::function<void()> fileOpened_;
    bool quiet_, verbose_, tty_;
    volatile std::sig_atomic_t* lineMirror_ = nullptr;
    bool lineShown_ = false, started_ = false;
    std::int32_t lastQuarter_ = 0;
    std::int64_t total_ = 0, bytes_ = 0, startBytes_ = 0;
    Clock::time_point start_{}, lastDraw_{};
    std::pair<std::int32_t, std::int64_t> lastDrawn_{-1, -1};
    std::u16string lastStatus_, target_;
    FileBefore targetBefore_, partBefore_;
    std::string withFile_, unchanged_, inPart_, shownTarget_;
    std::set<std::u16string> shown_;
};

} // namespace dl::cli
