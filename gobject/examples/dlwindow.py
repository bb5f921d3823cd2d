#!/usr/bin/python3
"""dlwindow: downloads one address into a file in a small GTK 4 window with a
progress bar, with the Downloader.DownLoad control.

usage: dlwindow.py [--quit-when-done] URL [FILE]

FILE defaults to the last part of the address's path. Cancel stops the
download; once it is over the button closes the window. With
--quit-when-done the window closes itself at the end. Exit status 0: the
download completed; 1: it did not.
"""
import os
import sys
import urllib.parse

import gi

gi.require_version("Downloader", "1.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Downloader, Gio, GLib, Gtk  # noqa: E402


def file_name_of(url):
    name = os.path.basename(urllib.parse.urlsplit(url).path)
    return urllib.parse.unquote(name) or "index.html"


class Window(Gtk.Window):
    def __init__(self, dl, target, quit_when_done):
        super().__init__(title=f"Downloading {os.path.basename(target)}")
        self.set_default_size(420, -1)
        self.dl, self.target, self.quit_when_done = dl, target, quit_when_done
        self.cancellable = Gio.Cancellable()
        self.completed = False

        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
        for side in ("top", "bottom", "start", "end"):
            getattr(box, f"set_margin_{side}")(12)
        self.status = Gtk.Label(label="Connecting…", xalign=0)
        self.bar = Gtk.ProgressBar(show_text=True)
        self.figures = Gtk.Label(label="", xalign=0)
        self.button = Gtk.Button(label="Cancel", halign=Gtk.Align.END)
        self.button.connect("clicked", self.on_button)
        for widget in (self.status, self.bar, self.figures, self.button):
            box.append(widget)
        self.set_child(box)

        dl.connect("progress", self.on_progress)
        dl.connect("status-change", lambda _dl, text: self.status.set_text(text))
        dl.connect("rate", lambda _dl, text: setattr(self, "rate", text))
        self.rate = ""
        # The calls leave the main loop free: the window draws and the button
        # answers while the control works on its own thread.
        dl.get_file_information_async(self.cancellable, self.on_informed)

    def on_progress(self, _dl, received, total):
        if total:
            self.bar.set_fraction(min(received / total, 1.0))
        else:
            self.bar.pulse()
        self.figures.set_text(f"{GLib.format_size(received)} of {GLib.format_size(total) if total else '?'}"
                              f"  {self.rate}")

    def on_informed(self, dl, result):
        try:
            dl.get_file_information_finish(result)
        except GLib.Error as e:
            return self.finish(e)
        dl.download_async(self.cancellable, self.on_downloaded)

    def on_downloaded(self, dl, result):
        try:
            dl.download_finish(result)
        except GLib.Error as e:
            return self.finish(e)
        self.finish(None)

    def finish(self, error):
        self.completed = error is None
        if error is None:
            self.status.set_text(f"Saved {self.target}")
        elif error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED):
            self.status.set_text("Cancelled.")
        else:
            self.status.set_text(f"Failed: {error.message}")
        self.button.set_label("Close")
        if self.quit_when_done:
            self.close()

    def on_button(self, _button):
        if self.button.get_label() == "Close":
            self.close()
        else:
            self.cancellable.cancel()


def main(argv):
    args = argv[1:]
    quit_when_done = "--quit-when-done" in args
    args = [a for a in args if a != "--quit-when-done"]
    if len(args) not in (1, 2) or args[0] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if args[:1] != ["--help"] and args[:1] != ["-h"] else sys.stdout)
        return 0 if args[:1] in (["-h"], ["--help"]) else 2
    url = args[0]
    target = args[1] if len(args) == 2 else file_name_of(url)
    try:
        dl = Downloader.DownLoad.new()
    except GLib.Error as e:
        print(f"dlwindow: {e.message}", file=sys.stderr)
        return 1
    dl.props.url, dl.props.save_location, dl.props.chunk = url, target, 65536

    # A window and a main loop, no Gtk.Application: it would ask for a
    # session bus that a plain X session may not have.
    loop = GLib.MainLoop()
    window = Window(dl, target, quit_when_done)
    window.connect("close-request", lambda _w: loop.quit() or False)
    window.present()
    loop.run()
    return 0 if window.completed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
