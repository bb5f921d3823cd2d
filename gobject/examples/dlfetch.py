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
import time
import urllib.parse

import gi

gi.require_version("Downloader", "1.0")
from gi.repository import Downloader, GLib  # noqa: E402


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
        print(f"dlfetch: {e.message}\n(register the library with: dlreg /path/to/libDownloader.so)",
              file=sys.stderr)
        return 1
    dl.props.url = url
    dl.props.save_location = target
    dl.props.chunk = 65536

    state = {"done": False, "code": 0, "error": "", "interrupted": False,
             "bytes": 0, "rate": "", "left": "", "drawn": 0.0, "line": ""}
    tty = sys.stderr.isatty()

    def on_percent(_dl, percent):
        now = time.monotonic()
        if percent < 100 and now - state["drawn"] < 0.2:
            return
        line = f"{percent:3d}%  {state['bytes']} of {dl.props.file_size} bytes  {state['rate']}  {state['left']}"
        if line == state["line"]:
            return  # the empty read after the end repeats the last figures
        state["drawn"], state["line"] = now, line
        print(("\r" + line + "\033[K") if tty else line, end="" if tty else "\n", file=sys.stderr, flush=True)

    dl.connect("dl-complete", lambda _dl: state.update(done=True))
    dl.connect("dl-error", lambda _dl, text: state.update(error=text))
    dl.connect("dl-ecode", lambda _dl, code: state.update(code=code))
    dl.connect("recieved-bytes", lambda _dl, n: state.update(bytes=n))
    dl.connect("rate", lambda _dl, text: state.update(rate=text))
    dl.connect("time-left", lambda _dl, text: state.update(left=text))
    dl.connect("percent", on_percent)

    # The control iterates GLib's main context while it waits, so a signal
    # source there is served in the middle of the download. The control sees
    # the cancel at its next test, which a server slow to answer may hold off:
    # a second later, or at a second signal, the program ends itself. What is
    # in the file is then a clean prefix, since the control writes in order.
    def give_up():
        print("dlfetch: interrupted", file=sys.stderr, flush=True)
        os._exit(130)

    def on_interrupt():
        if state["interrupted"]:
            give_up()
        state["interrupted"] = True
        dl.cancel()
        GLib.timeout_add_seconds(1, give_up)
        return GLib.SOURCE_CONTINUE

    for sig in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, on_interrupt)

    dl.get_file_information()
    if state["code"] == 0 and not state["interrupted"]:
        dl.download()
    if tty and state["drawn"]:
        print(file=sys.stderr)

    if state["done"]:
        print(f"saved {target} ({state['bytes']} bytes)", file=sys.stderr)
        return 0
    if state["interrupted"]:
        kept = f"; the {state['bytes']} bytes written stay in {target}" if state["bytes"] else ""
        print(f"dlfetch: interrupted{kept}", file=sys.stderr)
        return 130
    why = shown(state["error"]) or "the download did not complete"
    print(f"dlfetch: {why} (error code {state['code']})", file=sys.stderr)
    if dl.props.error_cause:
        print(f"dlfetch: {shown(without_user_info(url))}: {shown(dl.props.error_cause)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
