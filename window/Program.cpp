#include "window/Program.h"

#include "downloader/Text.h"
#include "platform/qt/QtText.h"
#include "platform/services/EndBySignal.h"
#include "window/SignalClose.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <optional>

namespace dl::window {

bool UnattendedServices::canAsk() { return false; }

int UnattendedServices::messageBox(std::u16string_view text, std::u16string_view, int style)
{
    std::fprintf(stderr, "%s\n", printableLines(text).c_str());
    // The answer that never deletes a file.
    return (style & box::kButtonMask) == box::kStyleYesNo ? box::kNo : box::kOk;
}

std::u16string UnattendedServices::inputBox(std::u16string_view prompt, std::u16string_view,
                                            std::u16string_view defaultAnswer)
{
    std::fprintf(stderr, "%s\n", printableLines(prompt).c_str());
    return std::u16string(defaultAnswer);
}

int runFetchpane(Form2Options options)
{
    PlatformServices* services = options.services;
    const std::u16string registerCommand = options.registerCommand;
    const bool onSignals = options.closeOnSignals;
    int status = 0, caught = 0;
    {
        Form2 form(std::move(options));
        std::optional<SignalClose> onSignal;
        if (onSignals)
            onSignal.emplace([&form] {
                form.close();
                // Only a download's file needs the control to close it first.
                return !form.downloading();
            });
        if (form.controlError()) {
            if (services)
                services->messageBox(
                    u"Fetchpane cannot start: the download control Downloader.DownLoad could not be created (" +
                        fromUtf8(*form.controlError()) +
                        u").\n\nRegister the Downloader library for this user, then start Fetchpane again:\n\n" +
                        registerCommand,
                    u"Fetchpane", box::kStyleOk | box::kIconError);
            status = 1;
        } else {
            form.Load();
            // Nobody can close a window without a display: it ends with its
            // download, and says why when that did not complete.
            if (form.refused()) {
                status = 1; // its box said why
            } else if (QGuiApplication::platformName() == QLatin1String("offscreen") && form.handOffRead()) {
                if (!form.completed() && !(onSignal && onSignal->caught()))
                    std::fprintf(stderr, "Fetchpane: %s\n", printable(u16(form.failureText())).c_str());
                else if (!form.notice().isEmpty()) // where an earlier file went, what a cut one is kept as
                    std::fprintf(stderr, "Fetchpane: %s\n", printable(u16(form.notice())).c_str());
                if (!form.isUnloaded())
                    form.close();
                status = form.completed() ? 0 : 1;
            } else {
                status = form.isUnloaded() ? 0 : QApplication::exec();
            }
        }
        if (onSignal)
            caught = onSignal->caught();
    } // the control goes with the window: its file is closed
    if (caught)
        endBySignal(caught);
    return status;
}

} // namespace dl::window
