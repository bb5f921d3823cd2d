"""What the browser tests share: a user of their own (HOME and XDG folders
in a temporary folder), Fetchpane's programs in a prefix's bin/ of that
folder with the control registered for that user and the browsers' host
registered by fetchpane-open --register-browsers, and the two sites."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))

from browsers import wait_for  # noqa: E402
from sites import FILE, Site  # noqa: E402

PROGRAMS = ("Fetchpane", "fetchpane-open", "fetchpane-host")


def build_path(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set (ctest sets it)")
    return value


class BrowserTest(unittest.TestCase):
    program = None  # the browser's program, found on PATH

    @classmethod
    def setUpClass(cls):
        if not shutil.which(cls.program):
            raise unittest.SkipTest(f"{cls.program} is not installed (scripts/test installs it)")
        cls.work = tempfile.mkdtemp(prefix="dl-browser-")
        cls.site = cls.elsewhere = cls.log = None
        try:
            home = os.path.join(cls.work, "home")
            folders = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config", "XDG_DATA_HOME": f"{home}/.local/share",
                       "XDG_STATE_HOME": f"{home}/.local/state", "XDG_CACHE_HOME": f"{home}/.cache",
                       "XDG_CONFIG_DIRS": f"{cls.work}/etc-xdg", "XDG_RUNTIME_DIR": f"{cls.work}/runtime",
                       "TMPDIR": f"{cls.work}/tmp"}
            for folder in folders.values():
                os.makedirs(folder, exist_ok=True)
            os.chmod(folders["XDG_RUNTIME_DIR"], 0o700)
            cls.home = home
            cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "DL_"))}
            cls.env.update(folders)
            cls.env["QT_QPA_PLATFORM"] = "offscreen"  # the window downloads and ends, nobody watching
            cls.env.pop("DISPLAY", None)
            cls.env.pop("WAYLAND_DISPLAY", None)
            cls.bin = os.path.join(cls.work, "prefix", "bin")
            os.makedirs(cls.bin)
            for name in PROGRAMS:
                shutil.copy2(build_path("DL_" + name.upper().replace("-", "_")), os.path.join(cls.bin, name))
            cls.extension = build_path("DL_EXTENSION")
            cls.run_checked([build_path("DL_DLREG"), build_path("DL_DOWNLOADER_LIBRARY")])
            cls.run_checked([os.path.join(cls.bin, "fetchpane-open"), "--register-browsers"])
            cls.downloads = os.path.join(home, "Downloads", "My Downloaded Files")
            cls.elsewhere = Site("127.0.0.2")
            cls.site = Site("127.0.0.1", other=cls.elsewhere)
            cls.log = open(os.path.join(cls.work, "browser.log"), "w+")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for part in (cls.site, cls.elsewhere, cls.log):
            if part:
                part.close()
        if os.environ.get("DL_KEEP_BROWSER_WORK"):
            print(f"left {cls.work}", file=sys.stderr)
        else:
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def run_checked(cls, argv):
        r = subprocess.run(argv, env=cls.env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError(f"{argv[0]} failed with {r.returncode}: {r.stderr}")
        return r

    def browser_log(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-4000:]

    def diagnosis(self):
        """What a failure's message shows: the folders, the requests, the browser's last words."""
        def listing(folder):
            return sorted(os.listdir(folder)) if os.path.isdir(folder) else "(none)"
        requests = [(r["method"], r["path"], bool(r["cookie"])) for r in self.site.requests[-12:]]
        return (f"Fetchpane's folder holds {listing(self.downloads)}; the browser's "
                f"{listing(os.path.join(self.home, 'Downloads'))}\nthe site's last requests "
                f"(method, path, with cookie): {requests}\n{self.browser_log()}")

    def wait_for(self, condition, what, seconds=30.0):
        try:
            return wait_for(condition, what, seconds)
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.diagnosis()}") from None

    def saved(self, name, content, what):
        """Waits until the window has saved `name` whole (its content `content`)."""
        path = os.path.join(self.downloads, name)

        def whole():
            try:
                with open(path, "rb") as f:
                    return f.read() == content
            except OSError:
                return False
        try:
            wait_for(whole, f"{what}: {path}", seconds=60)
        except AssertionError:
            raise AssertionError(f"{what}: {name} was not saved whole\n{self.diagnosis()}")
        return path

    def tearDown(self):
        # Each case's files are its own.
        if os.path.isdir(self.downloads):
            shutil.rmtree(self.downloads)


class LinkTests:
    """What the menu item does in either browser, given its
    right_click_and_choose and the BrowserTest checks."""

    def test_the_name_comes_from_the_page_or_the_reply(self):
        self.right_click_and_choose("attr")
        self.saved("chosen name.bin", FILE, "the name of the link's download attribute")
        self.right_click_and_choose("named")
        self.saved("r\u00e9sum\u00e9.txt", FILE, "the name of the reply's Content-Disposition")

    def test_the_cookie_is_not_sent_after_a_redirect_to_another_host(self):
        self.right_click_and_choose("away")
        self.saved("away", FILE, "the file on the other host")
        landed = self.elsewhere.got("/landing/")
        self.assertTrue(landed)
        self.assertEqual([r["cookie"] for r in landed], [None] * len(landed))
