#!/usr/bin/python3
"""dlfetch: downloads one address into a file with the Downloader.DownLoad
control, from Python.

usage: dlfetch.py URL [FILE]

FILE defaults to the last part of the address's path. Progress goes to
standard error. Exit status 0: the download completed; 1: it failed (the
cause is printed); 2: usage; 130: interrupted by Ctrl-C or SIGTERM.
"""
import os
import signal
import sys
import urllib.parse

import gi

gi.require_version("Downloader", "1.0")
from gi.repository import Downloader, Gio, GLib  # noqa: E402


def shown(text):
    """A server's text as the terminal gets it: its control characters (C0,
    DEL, the 8-bit C1) escaped, so that none retitles the window or wipes a line."""
    return "".join(f"\\x{ord(c):02X}" if ord(c) < 0x20 or ord(c) == 0x7F
                   else f"\\u{ord(c):04X}" if 0x80 <= ord(c) <= 0x9F else c for c in text)


def without_user_info(url):
    """The address as messages show it: without the user name and password."""
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.urlunsplit(parts._replace(netloc=parts.netloc.rpartition("@")[2]))


def file_name_of(url):
    name = os.path.basename(urllib.parse.urlsplit(url).path)
    return urllib.parse.unquote(name) or "index.html"


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    url = argv[1]
    target = argv[2] if len(argv) == 3 else file_name_of(url)

    try:
        dl = Downloader.DownLoad.new()
    except GLib.Error as e:
        print(f"dlfetch: {e.message}", file=sys.stderr)
        return 1
    dl.props.url = url
    dl.props.save_location = target
    dl.props.chunk = 65536

    state = {"error": None, "interrupted": False, "drawn": False, "line": ""}
    tty = sys.stderr.isatty()
    loop = GLib.MainLoop()
    cancellable = Gio.Cancellable()

    def on_progress(_dl, received, total):
        percent = f"{received * 100 // total:3d}%" if total else "   ?"
        line = f"{percent}  {received} of {total or '?'} bytes  {state.get('rate', '')}  {state.get('left', '')}"
        state["drawn"], state["line"] = True, line
        print(("\r" + line + "\033[K") if tty else line, end="" if tty else "\n", file=sys.stderr, flush=True)

    dl.connect("dl-error", lambda _dl, text: state.update(text=text))
    dl.connect("dl-ecode", lambda _dl, code: state.update(code=code))
    dl.connect("rate", lambda _dl, text: state.update(rate=text))
    dl.connect("time-left", lambda _dl, text: state.update(left=text))
    dl.connect("progress", on_progress)

    # The calls run the control on a thread of their own and leave this main
    # loop free, so the signal source runs at once. The control sees the
    # cancel at its next test, which a server slow to send its headers may
    # hold off: a second later, or at a second signal, the program ends
    # itself. What is in the file is then a clean prefix, since the control
    # writes in order.
    def give_up():
        print("dlfetch: interrupted", file=sys.stderr, flush=True)
        os._exit(130)

    def on_interrupt():
        if state["interrupted"]:
            give_up()
        state["interrupted"] = True
        cancellable.cancel()
        GLib.timeout_add_seconds(1, give_up)
        return GLib.SOURCE_CONTINUE

    for sig in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, on_interrupt)

    def finished(obj, result, finish):
        try:
            finish(result)
        except GLib.Error as e:
            state["error"] = e
        loop.quit()

    def informed(obj, result):
        try:
            obj.get_file_information_finish(result)
        except GLib.Error as e:
            state["error"] = e
            loop.quit()
            return
        obj.download_async(cancellable, finished, obj.download_finish)

    dl.get_file_information_async(cancellable, informed)
    loop.run()
    if tty and state["drawn"]:
        print(file=sys.stderr)

    error = state["error"]
    received = dl.props.bytes_received
    if error is None:
        print(f"saved {target} ({received} bytes)", file=sys.stderr)
        return 0
    if error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED):
        kept = f"; the {received} bytes written stay in {target}" if received else ""
        print(f"dlfetch: interrupted{kept}", file=sys.stderr)
        return 130
    if "text" in state:
        print(f"dlfetch: {shown(state['text'])} (error code {state.get('code', 0)})", file=sys.stderr)
    # The message is the control's cause with its control characters escaped.
    print(f"dlfetch: {shown(without_user_info(url))}: {error.message}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
