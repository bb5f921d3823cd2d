// The pump on GLib's main context, and boxes that go to the host.
#include "gobject/GLibServices.h"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>

namespace dl::glib {

bool GLibServices::canAsk() { return handlers_.canAsk && handlers_.canAsk(); }

void GLibServices::pumpMessages(int maxWaitMs)
{
    GMainContext* context = g_main_context_ref_thread_default();
    // Another thread runs this context: its sources are not ours to dispatch.
    if (!g_main_context_acquire(context)) {
        g_main_context_unref(context);
        if (maxWaitMs > 0)
            ::poll(nullptr, 0, maxWaitMs);
        return;
    }
    if (maxWaitMs > 0) {
        // Sleeps until the host's next source is ready, or the time is up.
        GSource* timeout = g_timeout_source_new(static_cast<guint>(maxWaitMs));
        g_source_set_callback(
            timeout, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(timeout, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
    } else {
        g_main_context_iteration(context, FALSE);
    }
    g_main_context_release(context);
    g_main_context_unref(context);
}

void GLibServices::pumpUntilReadable(int fd, int maxWaitMs)
{
    GMainContext* context = g_main_context_ref_thread_default();
    if (!g_main_context_acquire(context)) {
        g_main_context_unref(context);
        waitReadable(fd, maxWaitMs);
        return;
    }
    // Dispatched once: the descriptor stays readable until its owner reads
    // it, and a loop nested in a handler must not be woken by it again.
    GSource* ready = g_unix_fd_source_new(fd, G_IO_IN);
    g_source_set_callback(
        ready, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(ready, context);
    GSource* timeout = nullptr;
    if (maxWaitMs >= 0) {
        timeout = g_timeout_source_new(static_cast<guint>(maxWaitMs));
        g_source_set_callback(
            timeout, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(timeout, context);
    }
    // Adding the descriptor to the context's poll, and taking it off again,
    // wakes the context: a turn that dispatched nothing was only that.
    while (!g_main_context_iteration(context, TRUE)) {
    }
    if (timeout) {
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    g_source_destroy(ready);
    g_source_unref(ready);
    g_main_context_release(context);
    g_main_context_unref(context);
}

int GLibServices::messageBox(std::u16string_view text, std::u16string_view title, int style)
{
    if (handlers_.messageBox)
        if (auto answer = handlers_.messageBox(text, title, style))
            return *answer;
    // Nobody answered: the harmless choice, No never deletes a file.
    return (style & box::kButtonMask) == box::kStyleYesNo ? box::kNo : box::kOk;
}

std::u16string GLibServices::inputBox(std::u16string_view prompt, std::u16string_view title,
                                      std::u16string_view defaultAnswer)
{
    if (handlers_.inputBox)
        if (auto answer = handlers_.inputBox(prompt, title, defaultAnswer))
            return *answer;
    // Nobody answered: the text offered, as Enter gives it. Cancel's empty
    // text would only have the question asked again, for ever.
    return std::u16string(defaultAnswer);
}

} // namespace dl::glib
