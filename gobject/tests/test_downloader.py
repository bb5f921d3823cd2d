"""The Downloader.DownLoad GObject from Python, against loopback servers.

Run by ctest with GI_TYPELIB_PATH and LD_LIBRARY_PATH at the build tree, and
DLREG, DOWNLOADER_LIBRARY and DLFETCH naming the built programs.
"""
import http.server
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# A HOME, XDG folders and TMPDIR of this process's own, inherited by its
# children and removed at the end.
TMP = tempfile.mkdtemp(prefix="dl-gobject-test-")
for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"), ("XDG_DATA_HOME", "home/.local/share"),
                 ("XDG_STATE_HOME", "home/.local/state"), ("XDG_CACHE_HOME", "home/.cache"),
                 ("XDG_CONFIG_DIRS", "etc-xdg"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
    os.environ[var] = os.path.join(TMP, sub)
    os.makedirs(os.environ[var], mode=0o700)
tempfile.tempdir = os.environ["TMPDIR"]
REGISTRY = os.path.join(TMP, "registry.ini")
os.environ["DL_REGISTRY_FILE"] = REGISTRY
# A missed pump must fail the test, not hold it for a minute.
os.environ["DOWNLOADER_HEADER_TIMEOUT"] = "20"
for proxy in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(proxy, None)

import gi  # noqa: E402

gi.require_version("Downloader", "1.0")
from gi.repository import Downloader, GObject, Gio, GLib  # noqa: E402

DEADLINE = 60  # seconds for any wait on a condition


def run_loop(start, what, deadline=DEADLINE):
    """Runs a main loop until start(done) calls done(); a timeout source fails the test."""
    loop = GLib.MainLoop()
    timed_out = []

    def give_up():
        timed_out.append(True)
        loop.quit()
        return GLib.SOURCE_REMOVE
    failed = []

    def begin():
        try:
            start(loop.quit)
        except BaseException as e:  # the test's own failure, not a timeout
            failed.append(e)
            loop.quit()
        return GLib.SOURCE_REMOVE
    timer = GLib.timeout_add_seconds(deadline, give_up)
    GLib.idle_add(begin)
    loop.run()
    if not timed_out:
        GLib.source_remove(timer)
    if failed:
        raise failed[0]
    if timed_out:
        raise AssertionError(f"timed out waiting for {what}")


def wait_for(predicate, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not predicate():
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


def call_async(dl, method, cancellable=None, deadline=DEADLINE, started=None):
    """Runs one _async method in a main loop: True, or the GLib.Error it ended with.
    `started(dl)` runs at once after the call returns, before the loop turns again."""
    result = []

    def start(done):
        def finished(obj, res):
            try:
                result.append(getattr(obj, method.replace("_async", "_finish"))(res))
            except GLib.Error as e:
                result.append(e)
            done()
        getattr(dl, method)(cancellable, finished)
        if started:
            started(dl)
    run_loop(start, f"{method} to end", deadline)
    return result[0]


class IterationCounter(GLib.Source):
    """Attached to a main context, counts its iterations: each one prepares every source."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def prepare(self):
        self.count += 1
        return False, -1

    def check(self):
        return False

    def dispatch(self, callback, args):
        return GLib.SOURCE_CONTINUE


class Pattern:
    """A body made on the fly, byte i being (i * 7 + 3) % 251, so a test can serve
    gigabytes it never holds; slicing from an offset gives the rest."""

    def __init__(self, size, start=0):
        self.size, self.start = size, start

    def __len__(self):
        return self.size - self.start

    def __getitem__(self, s):
        return Pattern(self.size, self.start + s.start)

    @staticmethod
    def bytes_at(offset, count):
        return bytes((i * 7 + 3) % 251 for i in range(offset, offset + count))

    def blocks(self, block=1 << 16):
        for at in range(self.start, self.size, block):
            yield self.bytes_at(at, min(block, self.size - at))


class Handler(http.server.BaseHTTPRequestHandler):
    """Answers from the server's table of paths: (status, body, options)."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append(self.path)
        self.server.ranges.append(self.headers.get("Range"))
        self.server.headers.append(self.headers)
        entry = self.server.paths.get(self.path)
        if entry is None:
            self.send_error(404)
            return
        body, opts = entry
        if "hold_headers" in opts:
            # Headers only once the test lets them go.
            if not opts["hold_headers"].wait(DEADLINE):
                return
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng.endswith("-") and rng[6:-1].isdigit() and int(rng[6:-1]) < len(body):
            start = int(rng[6:-1])
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
            body = body[start:]
        else:
            self.send_response(opts.get("status", 200), opts.get("reason"))
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in opts.get("headers", ()):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        step = opts.get("trickle")
        block = opts.get("block", 1024)
        try:
            if "hold_body" in opts:
                # The first bytes, then the rest once the test lets it go.
                count, release = opts["hold_body"]
                self.wfile.write(body[:count])
                self.wfile.flush()
                if release.wait(DEADLINE):
                    self.wfile.write(body[count:])
                return
            if isinstance(body, Pattern):
                for piece in body.blocks():
                    self.wfile.write(piece)
                return
            if step is None:
                self.wfile.write(body)
                return
            # Slowly, so that a download is still running when it is interrupted.
            for i in range(0, len(body), block):
                if self.server.stopping.is_set():
                    return
                self.wfile.write(body[i:i + block])
                self.wfile.flush()
                time.sleep(step)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.paths = {}
        self.requests = []
        self.ranges = []
        self.headers = []  # each request's header lines
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def handle_error(self, request, client_address):
        pass  # a client that went away is no failure of the test

    def serve(self, path, body, **opts):
        self.paths[path] = (body, opts)
        return f"http://127.0.0.1:{self.server_address[1]}{path}"

    def stop(self):
        self.stopping.set()
        for _body, opts in self.paths.values():
            if "hold_headers" in opts:
                opts["hold_headers"].set()
            if "hold_body" in opts:
                opts["hold_body"][1].set()
        self.shutdown()
        self.server_close()


def setUpModule():
    subprocess.run([os.environ["DLREG"], os.environ["DOWNLOADER_LIBRARY"]], check=True,
                   stdout=subprocess.DEVNULL)


def tearDownModule():
    shutil.rmtree(TMP, ignore_errors=True)


class Recorder:
    """Keeps every event of a control, as 'Name' or 'Name:argument'."""
    EVENTS = {"dl-complete": "DLComplete", "dl-error": "DLError", "dl-ecode": "DLECode",
              "recieved-bytes": "RecievedBytes", "percent": "Percent", "status-change": "StatusChange",
              "rate": "Rate", "time-left": "TimeLeft", "connection-state": "ConnectionState"}

    def __init__(self, dl):
        self.events = []
        for signal_name, event in self.EVENTS.items():
            dl.connect(signal_name, self._on, event)

    def _on(self, _dl, *args):
        *arg, event = args
        self.events.append(f"{event}:{arg[0]}" if arg else event)

    def shape(self):
        # Speed and time left vary from run to run: their names only.
        return [e.split(":")[0] if e.startswith(("Rate:", "TimeLeft:")) else e for e in self.events]

    def codes(self):
        return [int(e.split(":")[1]) for e in self.events if e.startswith("DLECode:")]


class DownLoadTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.dir = tempfile.mkdtemp(dir=TMP)
        self.target = os.path.join(self.dir, "out.bin")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def control(self, url, chunk=1024):
        dl = Downloader.DownLoad.new()
        dl.props.url = url
        dl.props.save_location = self.target
        dl.props.chunk = chunk
        return dl

    def read_target(self):
        with open(self.target, "rb") as f:
            return f.read()

    def test_download_is_byte_identical(self):
        body = os.urandom(3 * 1024 * 1024 + 7)
        dl = self.control(self.server.serve("/big.bin", body), chunk=65536)
        log = Recorder(dl)
        dl.get_file_information()
        self.assertEqual(dl.props.file_size, len(body))
        self.assertTrue(dl.props.file_exists)
        self.assertTrue(dl.props.resume_supported)
        dl.download()
        self.assertIn("DLComplete", log.events)
        self.assertEqual(log.codes(), [])
        self.assertTrue(self.read_target() == body, "the file differs from the body served")
        self.assertFalse(dl.props.in_dl)
        # The host brings its own services: the control's Qt module stays unloaded.
        with open("/proc/self/maps") as f:
            maps = f.read()
        self.assertNotIn("libQt6", maps)
        self.assertNotIn("libDownloaderQt", maps)

    def test_events_come_in_the_controls_order(self):
        body = os.urandom(2500)
        dl = self.control(self.server.serve("/f", body))
        log = Recorder(dl)
        dl.get_file_information()
        dl.download()

        def turn(count):
            return ["Rate", "TimeLeft", f"RecievedBytes:{count}", f"Percent:{round(count / len(body) * 100)}",
                    "StatusChange:Recieving File, Inputting DATA to File."]
        expected = ["StatusChange:Initiating Connection.",
                    "StatusChange:Connection Accepted, Retrieving File Information.",
                    "StatusChange:Retrieving File Information Complete!",
                    f"StatusChange:Opening {self.target} For DATA Input."]
        # 1024, 2048 and 2500 bytes, then the empty read that ends the body.
        for count in (1024, 2048, 2500, 2500):
            expected += turn(count)
        expected += ["DLComplete", "StatusChange:Download Successful!"]
        self.assertEqual(log.shape(), expected)
        self.assertEqual(self.read_target(), body)

    def test_a_file_past_2_gib_is_counted_whole(self):
        whole, part = 2147487744, 2147483000
        dl = self.control(self.server.serve("/huge.bin", Pattern(whole)), chunk=4096)
        seen = []
        dl.connect("progress", lambda _dl, received, total: seen.append((received, total)))
        dl.get_file_information()
        self.assertEqual(dl.props.file_size, whole)
        # The part on disk is sparse: only its last bytes are written.
        with open(self.target, "wb") as f:
            f.truncate(part)
        self.assertTrue(dl.dl_resume())
        self.assertEqual(self.server.ranges[-1], f"bytes={part}-")
        self.assertEqual(os.path.getsize(self.target), whole)
        self.assertEqual(dl.props.bytes_received, whole)
        self.assertEqual(seen[-1], (whole, whole))
        with open(self.target, "rb") as f:
            f.seek(part)
            self.assertTrue(f.read() == Pattern.bytes_at(part, whole - part), "the resumed tail differs")

    def test_dl_resume_continues_a_partly_written_file(self):
        for form in ("blocking", "async"):
            with self.subTest(form=form):
                self.resume(form)
                self.server.ranges.clear()

    def resume(self, form):
        body = os.urandom(100000)
        dl = self.control(self.server.serve("/r", body), chunk=8192)
        with open(self.target, "wb") as f:
            f.write(body[:30000])
        log = Recorder(dl)
        dl.get_file_information()
        if form == "blocking":
            self.assertTrue(dl.dl_resume())
        else:
            results = []

            def start(done):
                def resumed(obj, res):
                    results.append(obj.dl_resume_finish(res))
                    done()
                dl.dl_resume_async(None, resumed)
            run_loop(start, "the resume")
            self.assertEqual(results, [True])
        self.assertIn("DLComplete", log.events)
        self.assertEqual(self.server.ranges, [None, "bytes=30000-"])
        received = [e for e in log.events if e.startswith("RecievedBytes:")]
        self.assertEqual((received[0], received[-1]), ("RecievedBytes:38192", "RecievedBytes:100000"))
        self.assertTrue(self.read_target() == body, "the resumed file differs from the body served")

    def test_failures_come_as_events_and_as_an_error_of_their_kind(self):
        dl = self.control(self.server.serve("/present", b"x") + "-missing")
        log = Recorder(dl)
        with self.assertRaises(GLib.Error) as caught:
            dl.get_file_information()
        self.assertTrue(caught.exception.matches(Downloader.error_quark(), Downloader.Error.SERVER),
                        caught.exception)
        self.assertEqual(caught.exception.domain, "downloader-error-quark")
        self.assertEqual(log.events[-3:], ["DLError:File Not Found!", "StatusChange:File Not Found!", "DLECode:2"])
        self.assertFalse(dl.props.file_exists)
        self.assertIn("404", dl.props.error_cause)
        self.assertEqual(caught.exception.message, dl.props.error_cause)
        self.assertEqual(dl.props.error_kind, 5)
        # The download that follows has nothing to write, for the same reason.
        with self.assertRaises(GLib.Error) as caught:
            dl.download()
        self.assertTrue(caught.exception.matches(Downloader.error_quark(), Downloader.Error.SERVER),
                        caught.exception)
        self.assertIn("404", caught.exception.message)
        self.assertFalse(os.path.exists(self.target))

        # One code for each kind, the control's cause with its control characters escaped.
        blocker = os.path.join(self.dir, "a-file")
        with open(blocker, "w"):
            pass
        cases = [
            # name, address, save location, the error's code, a part of its message
            ("refused connection", "http://127.0.0.1:1/x", self.target, Downloader.Error.NETWORK, "connect"),
            ("server's status", self.server.serve("/ctl", b"x", status=500, reason="Oops\x1b[2K"), self.target,
             Downloader.Error.SERVER, "HTTP 500 Oops\\x1B[2K"),
            ("unwritable file", self.server.serve("/w", b"body"), os.path.join(blocker, "x.bin"),
             Downloader.Error.FILE, "a-file"),
        ]
        for name, url, target, code, part in cases:
            with self.subTest(case=name):
                dl = self.control(url)
                dl.props.save_location = target
                with self.assertRaises(GLib.Error) as caught:
                    dl.get_file_information()
                    dl.download()
                self.assertTrue(caught.exception.matches(Downloader.error_quark(), code), caught.exception)
                self.assertIn(part, caught.exception.message)
                self.assertNotIn("\x1b", caught.exception.message)

    def test_cancel_from_a_signal_handler(self):
        body = os.urandom(4 * 1024 * 1024)
        cases = [
            # signal, the argument at which to cancel, status of the cancel, whether the file is opened
            ("status-change", "Initiating Connection.", "cancelled.", False),
            ("recieved-bytes", 2048, "Cancelled.", True),
        ]
        for signal_name, at, status, opened in cases:
            with self.subTest(signal=signal_name):
                if os.path.exists(self.target):
                    os.remove(self.target)
                dl = self.control(self.server.serve("/c", body))
                log = Recorder(dl)

                def cancel(obj, arg):
                    if arg == at:
                        obj.cancel()
                dl.connect(signal_name, cancel)
                with self.assertRaises(GLib.Error) as caught:
                    dl.get_file_information()
                    dl.download()
                self.assertTrue(caught.exception.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED))
                self.assertEqual(log.codes(), [4])
                self.assertEqual(log.events[-1], f"StatusChange:{status}")
                self.assertNotIn("DLComplete", log.events)
                self.assertFalse(dl.props.c_cancel)
                self.assertEqual(os.path.exists(self.target), opened)
                if opened:
                    self.assertEqual(self.read_target(), body[:2048])

    def test_a_property_change_is_seen_as_notify(self):
        dl = Downloader.DownLoad.new()
        seen = []
        dl.connect("notify", lambda _dl, pspec: seen.append(pspec.name))
        for name, value in (("url", "http://127.0.0.1:1/a"), ("chunk", 2048), ("save-location", "/tmp/x"),
                            ("keep-type", True), ("online-check", True), ("prompt-overwrite", True),
                            ("rollback", 7)):
            with self.subTest(property=name):
                seen.clear()
                dl.set_property(name, value)
                self.assertEqual(seen, [name])
                self.assertEqual(dl.get_property(name), value)
        # The control announces a setting even when it stays the same.
        seen.clear()
        dl.props.chunk = 2048
        self.assertEqual(seen, ["chunk"])
        # Read-only properties refuse a set, and nothing is announced.
        seen.clear()
        with self.assertRaises(TypeError):
            dl.props.file_size = 5
        self.assertEqual(seen, [])

    def test_read_only_properties_are_notified_when_a_method_changes_them(self):
        body = os.urandom(5000)
        dl = self.control(self.server.serve("/r", body))
        seen = []
        dl.connect("notify", lambda obj, pspec: seen.append((pspec.name, obj.get_property(pspec.name))))
        dl.get_file_information()
        self.assertIn(("file-size", 5000), seen)
        self.assertIn(("file-exists", True), seen)
        self.assertIn(("resume-supported", True), seen)
        self.assertIn(("a-resume", True), seen)
        seen.clear()
        dl.download()
        self.assertEqual([v for n, v in seen if n == "in-dl"], [True, False])
        seen.clear()
        dl.pause(True)
        self.assertEqual(seen, [("c-pause", True)])

    def test_a_watcher_of_one_read_only_property_follows_it(self):
        # A handler of that property alone, and a binding, which watches
        # it the same way: both see every change, up to the whole file.
        body = os.urandom(20000)
        dl = self.control(self.server.serve("/w", body))
        seen = []
        dl.connect("notify::bytes-received", lambda obj, _pspec: seen.append(obj.props.bytes_received))
        shown_size = Downloader.DownLoad.new()
        dl.bind_property("file-size", shown_size, "rollback", GObject.BindingFlags.DEFAULT)
        dl.get_file_information()
        self.assertEqual(shown_size.props.rollback, 20000)
        dl.download()
        self.assertEqual(seen[-1], len(body))
        self.assertEqual(seen, sorted(seen))
        self.assertGreaterEqual(len(seen), len(body) // 1024)

    def test_a_new_control_starts_with_the_defaults(self):
        dl = Downloader.DownLoad.new()
        # The property specs say the same as the control.
        for name in ("url", "chunk", "save-location", "rollback", "file-size", "keep-type", "error-cause"):
            with self.subTest(property=name):
                self.assertEqual(Downloader.DownLoad.find_property(name).default_value, dl.get_property(name))
        chunk = Downloader.DownLoad.find_property("chunk")
        self.assertEqual((chunk.minimum, chunk.maximum), (-2**31, 2**31 - 1))
        self.assertEqual((dl.props.chunk, dl.props.save_location, dl.props.rollback, dl.props.file_size),
                         (1024, "C:\\File1.tmp", 0, 0))
        for flag in ("keep-type", "online-check", "prompt-overwrite", "in-dl", "a-resume", "c-pause", "c-cancel",
                     "resume-supported", "connected", "file-exists"):
            self.assertFalse(dl.get_property(flag), flag)
        self.assertTrue(dl.props.url.startswith("http"))

    def test_property_bag_round_trip(self):
        # The file form dlprops writes.
        bag = os.path.join(self.dir, "a.bag")
        with open(bag, "w") as f:
            f.write('"CHUNK" Long 2048\n"OnlineCheck" Flag -1\n')
        dl = Downloader.DownLoad.new_from_bag(bag)
        self.assertEqual((dl.props.chunk, dl.props.online_check, dl.props.save_location), (2048, True, "C:\\File1.tmp"))

        seen = []
        dl.connect("notify", lambda _dl, pspec: seen.append(pspec.name))
        dl.props.url = "http://example.org/\u00e9 \"q\""
        dl.props.rollback = 9
        saved = os.path.join(self.dir, "b.bag")
        dl.save_bag(saved)
        with open(saved) as f:
            text = f.read()
        self.assertIn('"CHUNK" Long 2048', text)
        self.assertNotIn("SaveLocation", text)  # at its default
        self.assertNotIn("ROLLBACK", text)      # never stored

        again = Downloader.DownLoad.new()
        seen.clear()
        again.connect("notify", lambda _dl, pspec: seen.append(pspec.name))
        again.load_bag(saved)
        for name in ("url", "chunk", "save-location", "keep-type", "online-check", "prompt-overwrite"):
            self.assertEqual(again.get_property(name), dl.get_property(name), name)
        self.assertEqual(again.props.rollback, 0)
        self.assertEqual(sorted(seen), sorted(["url", "chunk", "save-location", "keep-type", "online-check",
                                               "prompt-overwrite"]))

    def test_a_bad_bag_file_is_an_error_and_changes_nothing(self):
        def bag(name, text):
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(text)
            return path
        folder = os.path.join(self.dir, "folder.bag")
        os.mkdir(folder)
        missing = os.path.join(self.dir, "missing.bag")
        # (path, what the message says besides the path)
        for path, says in ((missing, "no property bag file"), (bag("bad.bag", '"CHUNK" Long\n'), "line 1"),
                           (folder, "is not a regular file"),
                           (bag("point.bag", '"CHUNK" Text "65.536"\n'),
                            'the CHUNK value "65.536" is not a whole number'),
                           (bag("comma.bag", '"CHUNK" Text "65,536"\n'),
                            'the CHUNK value "65,536" is not a whole number')):
            with self.subTest(path=os.path.basename(path)):
                dl = Downloader.DownLoad.new()
                dl.props.chunk = 4096
                with self.assertRaises(GLib.Error) as caught:
                    dl.load_bag(path)
                self.assertTrue(caught.exception.matches(Downloader.error_quark(), Downloader.Error.BAG_FILE))
                self.assertIn(os.path.basename(path), caught.exception.message)
                self.assertIn(says, caught.exception.message)
                self.assertEqual(dl.props.chunk, 4096)
                with self.assertRaises(GLib.Error):
                    Downloader.DownLoad.new_from_bag(path)
        with self.assertRaises(GLib.Error):
            Downloader.DownLoad.new().save_bag(os.path.join(self.dir, "no-such-folder", "x.bag"))

    def test_the_request_settings_reach_the_server(self):
        body = os.urandom(3000)
        url = self.server.serve("/s", body)
        cookie_file = os.path.join(self.dir, "cookies.txt")
        with open(cookie_file, "w") as f:
            f.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tfrom_file\tyes\n")
        settings = [
            # property, value
            ("user-agent", "dl-test/1.0"),
            ("referrer", "http://127.0.0.1/page.html"),
            ("request-headers", "X-Test: one\r\nAccept-Language: fr"),
            ("cookies", "a=1; b=2"),
            ("cookie-file", cookie_file),
            ("header-timeout", 30),
            ("stall-timeout", 30),
            ("rate-limit", 1 << 40),
        ]
        dl = self.control(url)
        # A new control's: the property specs' defaults, the library's own user agent.
        for name, _value in settings + [("ca-file", None), ("status-code", None)]:
            with self.subTest(default=name):
                self.assertEqual(Downloader.DownLoad.find_property(name).default_value, dl.get_property(name))
        dl.get_file_information()
        self.assertTrue(self.server.headers[-1]["User-Agent"].startswith("Downloader/"))
        for absent in ("Referer", "Cookie", "X-Test"):
            self.assertIsNone(self.server.headers[-1][absent], absent)

        seen = []
        dl.connect("notify", lambda obj, pspec: seen.append((pspec.name, obj.get_property(pspec.name))))
        for name, value in settings:
            with self.subTest(property=name):
                seen.clear()
                dl.set_property(name, value)
                self.assertEqual(seen, [(name, value)])
        self.server.headers.clear()
        seen.clear()
        dl.get_file_information()
        dl.download()
        self.assertEqual(self.read_target(), body)
        self.assertIn(("status-code", 200), seen)
        self.assertEqual(self.server.requests[-1], "/s")
        for sent in self.server.headers:
            self.assertEqual(sent["User-Agent"], "dl-test/1.0")
            self.assertEqual(sent["Referer"], "http://127.0.0.1/page.html")
            self.assertEqual(sent["X-Test"], "one")
            self.assertEqual(sent["Accept-Language"], "fr")
            self.assertEqual(sorted(c.strip() for c in sent["Cookie"].split(";")), ["a=1", "b=2", "from_file=yes"])

        # The status of a reply that was no file.
        dl.props.url = url + "-missing"
        with self.assertRaises(GLib.Error):
            dl.get_file_information()
        self.assertEqual(dl.props.status_code, 404)

    def test_a_checksum_proves_the_file_or_keeps_the_earlier_copy(self):
        body = os.urandom(5000)
        url = self.server.serve("/c", body)
        right = "sha-256=" + hashlib.sha256(body).hexdigest()
        wrong = "sha-256=" + hashlib.sha256(b"another file").hexdigest()
        dl = self.control(url)
        self.assertEqual(dl.props.checksum, "")
        with open(self.target, "wb") as f:
            f.write(b"earlier")
        dl.props.checksum = wrong
        dl.get_file_information()
        with self.assertRaises(GLib.Error) as failed:
            dl.download()
        self.assertIn("checksum mismatch: expected " + wrong.split("=")[1], failed.exception.message)
        self.assertEqual(self.read_target(), b"earlier")
        dl.props.checksum = right
        dl.get_file_information()
        dl.download()
        self.assertEqual(self.read_target(), body)
        # The reply's Content-Disposition, as sent; one connection unless asked.
        named = "attachment; filename=\"report.pdf\""
        url = self.server.serve("/named", body, headers=[("Content-Disposition", named)])
        self.assertEqual(dl.props.connections, 1)
        dl.props.url = url
        dl.get_file_information()
        self.assertEqual(dl.props.content_disposition, named)
        # The password is handed over, never back.
        dl.props.user_name, dl.props.password = "bob", "s3cret"
        self.assertEqual((dl.props.user_name, dl.props.password), ("bob", ""))

    def test_a_request_setting_the_control_cannot_use_fails_the_next_call_with_its_cause(self):
        # Refused before anything is sent, not replaced by a default: a wait
        # of the default 60 s would be one.
        missing = os.path.join(self.dir, "no-such-file")
        cases = [
            # what is set (environment variables, properties), a part of the message
            ({"DOWNLOADER_HEADER_TIMEOUT": "2s"}, {}, 'DOWNLOADER_HEADER_TIMEOUT "2s" is not a whole number'),
            ({"DOWNLOADER_STALL_TIMEOUT": "0"}, {}, 'DOWNLOADER_STALL_TIMEOUT "0" is not a whole number'),
            ({"DOWNLOADER_CA_FILE": missing}, {}, "DOWNLOADER_CA_FILE cannot be read"),
            ({}, {"header-timeout": -1}, "HeaderTimeout -1 is not a number of seconds"),
            ({}, {"stall-timeout": -5}, "StallTimeout -5 is not a number of seconds"),
            ({}, {"ca-file": missing}, "CaFile cannot be read"),
            ({}, {"request-headers": "Range: bytes=0-"}, "names Range"),
            ({}, {"request-headers": "no colon"}, 'is not "Name: value"'),
            ({}, {"user-agent": "a\x01b"}, "UserAgent holds a character a header cannot carry"),
            ({}, {"referrer": "http://127.0.0.1/\u0100"}, "Referrer holds a character a header cannot carry"),
            ({}, {"cookies": "no-value"}, "Cookies: cookie 1 is not name=value"),
            ({}, {"cookie-file": missing}, "CookieFile cannot be read"),
            ({}, {"rate-limit": -1}, "RateLimit -1 is not a number of bytes a second"),
        ]
        url = self.server.serve("/r", b"never fetched")
        for variables, properties, says in cases:
            for method in ("get_file_information", "get_file_information_async"):
                with self.subTest(setting=says, method=method):
                    before = {name: os.environ.get(name) for name in variables}
                    os.environ.update(variables)
                    try:
                        dl = self.control(url)
                        for name, value in properties.items():
                            dl.set_property(name, value)
                        log = Recorder(dl)
                        if method.endswith("_async"):
                            error = call_async(dl, method)
                        else:
                            with self.assertRaises(GLib.Error) as caught:
                                getattr(dl, method)()
                            error = caught.exception
                    finally:
                        for name, value in before.items():
                            if value is None:
                                os.environ.pop(name, None)
                            else:
                                os.environ[name] = value
                    self.assertIsInstance(error, GLib.Error)
                    self.assertTrue(error.matches(Downloader.error_quark(), Downloader.Error.OTHER), error)
                    self.assertIn(says, error.message)
                    self.assertEqual(error.message, dl.props.error_cause)
                    self.assertEqual(dl.props.error_kind, 1)
                    self.assertEqual(len(log.codes()), 1)  # the signals tell it too
                    self.assertEqual(self.server.requests, [])
        # A property set wins over its variable.
        os.environ["DOWNLOADER_HEADER_TIMEOUT"] = "2s"
        try:
            dl = self.control(url)
            dl.props.header_timeout = 20
            self.assertTrue(dl.get_file_information())
        finally:
            os.environ["DOWNLOADER_HEADER_TIMEOUT"] = "20"
        self.assertEqual(self.server.requests, ["/r"])

    def test_the_main_context_runs_while_a_method_waits(self):
        # The server holds the headers until a GLib source of this thread has
        # run: only a control that iterates the main context gets a reply.
        # Called on its own, and from a handler of a running main loop, as a
        # GTK program calls it from a button.
        for inside_loop in (False, True):
            with self.subTest(inside_loop=inside_loop):
                release = threading.Event()
                body = b"held reply"
                dl = self.control(self.server.serve("/held", body, hold_headers=release))
                log = Recorder(dl)

                def fetch():
                    GLib.timeout_add(20, lambda: release.set() or GLib.SOURCE_REMOVE)
                    dl.get_file_information()
                    if not log.codes():
                        dl.download()
                if inside_loop:
                    loop = GLib.MainLoop()
                    GLib.idle_add(lambda: fetch() or loop.quit() or GLib.SOURCE_REMOVE)
                    loop.run()
                else:
                    fetch()
                self.assertTrue(release.is_set())
                self.assertEqual(log.codes(), [])
                self.assertEqual(self.read_target(), body)

    def test_the_object_may_be_disposed_from_a_handler(self):
        # A slow body: 2 MB at about 200 kB/s. Disposing ends the download as a
        # cancel does, within a second, telling nobody, on the host's services.
        body = os.urandom(2 * 1024 * 1024)
        for form in ("blocking", "async"):
            with self.subTest(form=form):
                dl = self.control(self.server.serve("/d", body, trickle=0.005))
                log = Recorder(dl)
                disposed = []

                def dispose(obj, count):
                    if count == 2048:
                        disposed.append(time.monotonic())
                        obj.run_dispose()
                dl.connect("recieved-bytes", dispose)
                dl.get_file_information()
                if form == "blocking":
                    with self.assertRaises(GLib.Error) as caught:
                        dl.download()
                    error = caught.exception
                else:
                    result = []

                    def start(done):
                        def finished(obj, res):
                            try:
                                result.append(obj.download_finish(res))
                            except GLib.Error as e:
                                result.append(e)
                            done()
                        dl.download_async(None, finished)
                    run_loop(start, "the disposed download to end")
                    error = result[0]
                ended = time.monotonic()
                self.assertIsInstance(error, GLib.Error)
                self.assertTrue(error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED), error)
                self.assertLess(ended - disposed[0], 5)
                self.assertEqual(log.events[-1], "RecievedBytes:2048")
                written = self.read_target()
                self.assertLess(len(written), len(body) // 2)
                self.assertTrue(body.startswith(written))
                with open("/proc/self/maps") as f:
                    self.assertNotIn("libDownloaderQt", f.read())

    def test_a_pause_waits_on_the_main_context(self):
        body = os.urandom(10000)
        dl = self.control(self.server.serve("/p", body))
        log = Recorder(dl)

        def pause_once(obj, count):
            if count == 1024:
                obj.pause(True)
                # Only a wait that iterates the main context ever runs this.
                GLib.timeout_add(50, lambda: obj.pause(False) or GLib.SOURCE_REMOVE)
        dl.connect("recieved-bytes", pause_once)
        dl.get_file_information()
        dl.download()
        self.assertIn("StatusChange:Paused.", log.events)
        self.assertIn("StatusChange:Unpausing", log.events)
        self.assertIn("DLComplete", log.events)
        self.assertFalse(dl.props.c_pause)
        self.assertEqual(self.read_target(), body)

    def test_the_overwrite_question_goes_to_the_host(self):
        body = b"new contents"
        old = b"old contents"
        other = os.path.join(self.dir, "other.bin")
        cases = [
            # handlers: (message-box answers in turn, input-box answers in turn); None: no handler
            ("nobody to ask", None, None, old, False),
            ("only a message box: still nobody", [6], None, old, False),
            ("yes", [6], [], body, False),
            ("no, then another file", [7], [other], old, True),
        ]
        for name, buttons, texts, expected, to_other in cases:
            with self.subTest(case=name):
                for p in (self.target, other):
                    if os.path.exists(p):
                        os.remove(p)
                with open(self.target, "wb") as f:
                    f.write(old)
                dl = self.control(self.server.serve("/o", body))
                dl.props.prompt_overwrite = True
                asked = []
                if buttons is not None:
                    answers = iter(buttons)
                    dl.connect("message-box", lambda _dl, text, title, style:
                               asked.append((title, style)) or next(answers))
                if texts is not None:
                    replies = iter(texts)
                    dl.connect("input-box", lambda _dl, prompt, title, default:
                               asked.append((title, default)) or next(replies))
                log = Recorder(dl)
                dl.get_file_information()
                try:
                    dl.download()
                except GLib.Error:
                    self.assertIsNone(texts)
                self.assertEqual(self.read_target(), expected)
                if texts is None:
                    self.assertEqual(log.codes(), [1])
                    self.assertEqual(asked, [])
                else:
                    self.assertIn("DLComplete", log.events)
                    self.assertEqual(asked[0], ("Overwrite?", 68))
                if to_other:
                    self.assertEqual(asked[1], ("New File...", self.target))
                    with open(other, "rb") as f:
                        self.assertEqual(f.read(), body)

    def test_a_disposed_object_says_so_at_its_next_call(self):
        body = os.urandom(200000)
        for when in ("idle", "in a handler of a blocking call", "in a handler of an async call"):
            with self.subTest(disposed=when):
                dl = self.control(self.server.serve("/d", body, trickle=0.005))
                dl.get_file_information()
                if when == "idle":
                    dl.run_dispose()
                else:
                    dl.connect("recieved-bytes", lambda obj, count: count == 2048 and obj.run_dispose())
                    if when.endswith("async call"):
                        ended = call_async(dl, "download_async")
                    else:
                        with self.assertRaises(GLib.Error) as caught:
                            dl.download()
                        ended = caught.exception
                    self.assertTrue(ended.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED), ended)
                for method in ("get_file_information", "download", "dl_resume", "download_async"):
                    if method.endswith("_async"):
                        error = call_async(dl, method)
                    else:
                        with self.assertRaises(GLib.Error) as caught:
                            getattr(dl, method)()
                        error = caught.exception
                    self.assertIsInstance(error, GLib.Error, method)
                    self.assertTrue(error.matches(Downloader.error_quark(), Downloader.Error.CREATE), error)
                    self.assertIn("disposed", error.message, method)

    def test_a_cancel_made_while_idle_cancels_the_next_download(self):
        # The control keeps a cancel that no loop saw, and its next download
        # returns at once; only a header request clears it.
        body = os.urandom(5000)
        for method in ("download", "dl_resume", "download_async"):
            with self.subTest(method=method):
                if os.path.exists(self.target):
                    os.remove(self.target)
                dl = self.control(self.server.serve("/i", body))
                dl.get_file_information()
                requests = len(self.server.requests)
                dl.cancel()
                log = Recorder(dl)
                if method.endswith("_async"):
                    error = call_async(dl, method)
                else:
                    with self.assertRaises(GLib.Error) as caught:
                        getattr(dl, method)()
                    error = caught.exception
                self.assertIsInstance(error, GLib.Error)
                self.assertTrue(error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED), error)
                self.assertIn("cancel", error.message)
                self.assertEqual(log.events, [])
                self.assertTrue(dl.props.c_cancel)
                self.assertEqual(len(self.server.requests), requests)
                self.assertFalse(os.path.exists(self.target))
                dl.get_file_information()
                dl.download()
                self.assertEqual(self.read_target(), body)

    def test_a_wait_for_a_silent_server_sleeps_on_the_main_context(self):
        # The first chunk comes, then nothing for two seconds. A wait that
        # sleeps on the transfer's descriptor wakes the main context for the
        # host's own timer, once; one that looks every 50 ms iterates it 40 times.
        body = os.urandom(4096)
        release = threading.Event()
        dl = self.control(self.server.serve("/s", body, hold_body=(1024, release)))
        counter = IterationCounter()
        during = []

        def first_chunk(_dl, _count):
            if during or release.is_set():
                return
            at_start = counter.count

            def let_go():
                during.append(counter.count - at_start)
                release.set()
                return GLib.SOURCE_REMOVE
            GLib.timeout_add(2000, let_go)
        dl.connect("recieved-bytes", first_chunk)
        dl.get_file_information()
        counter.attach(None)
        try:
            dl.download()
        finally:
            counter.destroy()
        self.assertEqual(self.read_target(), body)
        self.assertLess(during[0], 10, "the wait for the silent server woke the main context that often")

    def test_an_unregistered_control_is_an_error(self):
        empty = os.path.join(self.dir, "empty-registry.ini")
        os.environ["DL_REGISTRY_FILE"] = empty
        try:
            for form, make in (("new", Downloader.DownLoad.new),
                               ("init", lambda: Downloader.DownLoad().init(None))):
                with self.subTest(form=form):
                    with self.assertRaises(GLib.Error) as caught:
                        make()
                    self.assertTrue(caught.exception.matches(Downloader.error_quark(), Downloader.Error.CREATE))
                    self.assertIn("Downloader.DownLoad", caught.exception.message)
                    self.assertIn("dlreg ", caught.exception.message)
            # An object that could not be made says so at every long method.
            dl = Downloader.DownLoad()
            with self.assertRaises(GLib.Error) as caught:
                dl.download()
            self.assertTrue(caught.exception.matches(Downloader.error_quark(), Downloader.Error.CREATE))
        finally:
            os.environ["DL_REGISTRY_FILE"] = REGISTRY


class AsyncTest(unittest.TestCase):
    """The _async forms, and one long method at a time."""

    def setUp(self):
        self.server = Server()
        self.dir = tempfile.mkdtemp(dir=TMP)
        self.target = os.path.join(self.dir, "out.bin")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def control(self, url, chunk=1024):
        dl = Downloader.DownLoad.new()
        dl.props.url = url
        dl.props.save_location = self.target
        dl.props.chunk = chunk
        return dl

    def read_target(self):
        with open(self.target, "rb") as f:
            return f.read()

    def fetch_async(self, dl, cancellable=None, on_started=None):
        """get_file_information_async, then download_async: the results in turn
        (True or the GLib.Error), and how often the loop's own source ran."""
        results = []
        ticks = []

        def start(done):
            GLib.timeout_add(10, lambda: ticks.append(1) or True)

            def downloaded(obj, res):
                try:
                    results.append(obj.download_finish(res))
                except GLib.Error as e:
                    results.append(e)
                done()

            def informed(obj, res):
                try:
                    results.append(obj.get_file_information_finish(res))
                except GLib.Error as e:
                    results.append(e)
                    done()
                    return
                obj.download_async(cancellable, downloaded)
                if on_started:
                    on_started()
            dl.get_file_information_async(cancellable, informed)
        run_loop(start, "the async download")
        return results, len(ticks)

    def test_download_async_is_byte_identical_and_leaves_the_loop_free(self):
        # About a second of body: a loop that the call iterated inside itself,
        # or blocked, would see its own timer run far less than every 10 ms.
        body = os.urandom(3000000)
        dl = self.control(self.server.serve("/a.bin", body, trickle=0.01, block=30000))
        log = Recorder(dl)
        threads = set()
        dl.connect("percent", lambda *_: threads.add(threading.get_ident()))
        progress = []
        dl.connect("progress", lambda _dl, received, total: progress.append((received, total)))
        results, ticks = self.fetch_async(dl)
        self.assertEqual(results, [True, True])
        self.assertTrue(self.read_target() == body, "the file differs from the body served")
        self.assertIn("DLComplete", log.events)
        self.assertEqual(threads, {threading.get_ident()})
        self.assertGreater(ticks, 10)
        # Progress for a bar: a few times a second, the last with the whole file.
        self.assertTrue(1 <= len(progress) <= 200, len(progress))
        self.assertEqual(progress[-1], (3000000, 3000000))
        self.assertEqual(progress, sorted(set(progress)))
        self.assertEqual((dl.props.bytes_received, dl.props.file_size), (3000000, 3000000))

    def test_the_boxes_of_an_async_call_are_asked_on_the_callers_thread(self):
        body = b"new contents"
        with open(self.target, "wb") as f:
            f.write(b"old contents")
        dl = self.control(self.server.serve("/o", body))
        dl.props.prompt_overwrite = True
        asked = []
        dl.connect("message-box", lambda _dl, text, title, style:
                   asked.append((title, style, threading.get_ident())) or 6)
        dl.connect("input-box", lambda *_: None)
        results, _ = self.fetch_async(dl)
        self.assertEqual(results, [True, True])
        self.assertEqual(asked, [("Overwrite?", 68, threading.get_ident())])
        self.assertEqual(self.read_target(), body)

    def test_cancelling_the_cancellable_ends_the_call_within_a_second(self):
        body = os.urandom(4 * 1024 * 1024)
        # While the body comes slowly (a whole body would take 20 s), and while
        # the download is paused, which a cancel ends too.
        for paused in (False, True):
            with self.subTest(paused=paused):
                dl = self.control(self.server.serve("/c", body, trickle=0.005))
                cancellable = Gio.Cancellable()
                cancelled_at = []

                def cancel():
                    cancelled_at.append(time.monotonic())
                    cancellable.cancel()
                    return GLib.SOURCE_REMOVE

                def at(obj, n):
                    if n == 4096:
                        if paused:
                            obj.pause(True)
                        GLib.timeout_add(100, cancel)
                dl.connect("recieved-bytes", at)
                results, _ = self.fetch_async(dl, cancellable)
                ended = time.monotonic()
                self.assertIsInstance(results[-1], GLib.Error)
                self.assertTrue(results[-1].matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED),
                                results[-1])
                self.assertLess(ended - cancelled_at[0], 3)
                self.assertFalse(dl.props.c_cancel)

    def test_a_long_method_while_one_runs_is_refused_and_the_running_one_ends_whole(self):
        body = os.urandom(200000)
        cases = ["blocking inside blocking", "blocking inside async", "async inside async"]
        for case in cases:
            with self.subTest(case=case):
                if os.path.exists(self.target):
                    os.remove(self.target)
                dl = self.control(self.server.serve("/n", body), chunk=4096)
                log = Recorder(dl)
                refused = []

                def nested(obj, percent):
                    if percent != 6 or refused:
                        return
                    if case.startswith("blocking"):
                        try:
                            obj.get_file_information()
                            refused.append("not refused")
                        except GLib.Error as e:
                            refused.append(e)
                    else:
                        def second(o, res):
                            try:
                                o.get_file_information_finish(res)
                                refused.append("not refused")
                            except GLib.Error as e:
                                refused.append(e)
                        obj.get_file_information_async(None, second)
                dl.connect("percent", nested)
                if case.endswith("inside blocking"):
                    dl.get_file_information()
                    dl.download()
                else:
                    self.assertEqual(self.fetch_async(dl)[0], [True, True])
                    if not refused:
                        run_loop(lambda done: GLib.timeout_add(10, lambda: not refused or done()) and False,
                                 "the refusal")
                self.assertIsInstance(refused[0], GLib.Error)
                self.assertTrue(refused[0].matches(Gio.io_error_quark(), Gio.IOErrorEnum.PENDING), refused[0])
                self.assertEqual(self.server.requests.count("/n"), 1)
                self.assertTrue(self.read_target() == body, "the running download did not end whole")
                self.assertIn("DLComplete", log.events)
                self.assertEqual(log.codes(), [])
                self.assertEqual(log.events[-1], "StatusChange:Download Successful!")
                self.server.requests.clear()


    def test_a_cancel_or_a_disposal_ends_the_wait_for_a_silent_server_at_once(self):
        # The server holds its headers for good: a call that ended only with
        # them would take the header timeout (20 s here).
        part = os.urandom(50000)
        cases = [
            # method, how it is stopped, the status it ends with (None: disposed, nobody is told)
            ("get_file_information", "dispose at the first status", None),
            ("get_file_information", "cancellable", "cancelled."),
            ("get_file_information_async", "dispose", None),
            ("get_file_information_async", "cancellable", "cancelled."),
            ("dl_resume_async", "cancellable", "Cancelled."),
        ]
        for i, (method, how, status) in enumerate(cases):
            with self.subTest(method=method, how=how):
                path = f"/silent{i}"
                url = self.server.serve(path, b"never sent", hold_headers=threading.Event())
                if method == "dl_resume_async":
                    # The header request answers; the range request is held.
                    before = part[:20000]
                    dl = self.control(self.server.serve(f"/part{i}", part))
                    with open(self.target, "wb") as f:
                        f.write(before)
                    dl.get_file_information()
                    dl.props.url = url
                else:
                    before = b"an earlier copy"
                    with open(self.target, "wb") as f:
                        f.write(before)
                    dl = self.control(url)
                log = Recorder(dl)
                cancellable = Gio.Cancellable() if how == "cancellable" else None
                stopped_at = []

                def stop():
                    stopped_at.append(time.monotonic())
                    if cancellable:
                        cancellable.cancel()
                    else:
                        dl.run_dispose()

                def once_held():
                    if path not in self.server.requests:
                        return GLib.SOURCE_CONTINUE
                    stop()
                    return GLib.SOURCE_REMOVE
                result = []
                if method.endswith("_async"):
                    def start(done):
                        def finished(obj, res):
                            try:
                                result.append(getattr(obj, method.replace("_async", "_finish"))(res))
                            except GLib.Error as e:
                                result.append(e)
                            done()
                        GLib.timeout_add(10, once_held)
                        getattr(dl, method)(cancellable, finished)
                    run_loop(start, f"{method} to end")
                else:
                    if how.startswith("dispose"):
                        dl.connect("status-change", lambda _dl, text: text == "Initiating Connection." and stop())
                    else:
                        GLib.timeout_add(10, once_held)  # the blocking call iterates this context
                    try:
                        result.append(getattr(dl, method)(cancellable))
                    except GLib.Error as e:
                        result.append(e)
                ended = time.monotonic()
                self.assertIsInstance(result[0], GLib.Error)
                self.assertTrue(result[0].matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED), result[0])
                self.assertLess(ended - stopped_at[0], 10)
                self.assertEqual(self.read_target(), before)
                self.assertNotIn("DLComplete", log.events)
                if status:
                    self.assertEqual(log.codes(), [4])
                    self.assertEqual(log.events[-1], f"StatusChange:{status}")
                    self.assertFalse(dl.props.c_cancel)

    def test_an_overwrite_question_that_nobody_answers_ends(self):
        # In the first box the host goes, or stops answering: each box after it
        # takes its default answer (No, the path offered, No: the file is
        # written over in place) without asking the host, and a call being
        # cancelled ends as a cancel, the old file kept.
        body, old = b"new contents", b"old contents"
        cases = [
            # what the first box's handler does, whether the call ends as a cancel, the file after it
            ("disposes of the object", True, old),
            ("disconnects both handlers", False, body),
            ("cancels the cancellable", True, old),
        ]
        for what, cancelled, after in cases:
            with self.subTest(first_box=what):
                with open(self.target, "wb") as f:
                    f.write(old)
                dl = self.control(self.server.serve("/o", body))
                dl.props.prompt_overwrite = True
                dl.get_file_information()
                cancellable = Gio.Cancellable()
                asked = []
                handlers = []

                def message_box(obj, _text, title, _style):
                    asked.append(title)
                    if len(asked) == 1:
                        if what.startswith("disposes"):
                            obj.run_dispose()
                        elif what.startswith("disconnects"):
                            for handler in handlers:
                                obj.disconnect(handler)
                        else:
                            cancellable.cancel()
                    return 0  # no answer
                handlers.append(dl.connect("message-box", message_box))
                handlers.append(dl.connect("input-box", lambda _dl, _prompt, title, _default:
                                           asked.append(title) or None))
                result = call_async(dl, "download_async", cancellable, deadline=20)
                if cancelled:
                    self.assertIsInstance(result, GLib.Error)
                    self.assertTrue(result.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED), result)
                else:
                    self.assertEqual(result, True)
                self.assertEqual(asked, ["Overwrite?"])
                self.assertEqual(self.read_target(), after)

    def test_an_async_call_uses_the_settings_it_was_made_with(self):
        # A setting changed, or a cancel made, once the call has returned: the
        # control's worker has not started yet, and must still see the call's.
        body = os.urandom(100000)
        other = os.path.join(self.dir, "other.bin")
        second = self.server.serve("/second", body)

        def check_download(dl, result):
            self.assertEqual(result, True)
            self.assertTrue(self.read_target() == body, "the download did not write the file it was asked for")
            self.assertFalse(os.path.exists(other))
            # The later setting holds for the next call.
            dl.get_file_information()
            dl.download()
            with open(other, "rb") as f:
                self.assertTrue(f.read() == body)

        def check_information(dl, result):
            self.assertEqual(result, True)
            self.assertEqual(self.server.requests, ["/first"])
            dl.get_file_information()
            self.assertEqual(self.server.requests, ["/first", "/second"])

        def check_cancel(dl, result):
            self.assertIsInstance(result, GLib.Error)
            self.assertTrue(result.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED), result)
            self.assertFalse(dl.props.c_cancel)

        cases = [
            # the call, what is done at once after it returns, the setting it leaves, what is checked
            ("download_async", lambda dl: setattr(dl.props, "save_location", other), ("save_location", other),
             check_download),
            ("get_file_information_async", lambda dl: setattr(dl.props, "url", second), ("url", second),
             check_information),
            ("get_file_information_async", lambda dl: dl.cancel(), None, check_cancel),
        ]
        for method, act, setting, check in cases:
            with self.subTest(method=method, setting=setting and setting[0]):
                for p in (self.target, other):
                    if os.path.exists(p):
                        os.remove(p)
                self.server.requests.clear()
                dl = self.control(self.server.serve("/first", body), chunk=8192)
                if method == "download_async":
                    dl.get_file_information()
                    self.server.requests.clear()

                def started(dl):
                    act(dl)
                    if setting:
                        self.assertEqual(dl.get_property(setting[0]), setting[1])
                check(dl, call_async(dl, method, started=started))


class ExampleTest(unittest.TestCase):
    """The example host, as a user runs it."""

    def setUp(self):
        self.server = Server()
        self.dir = tempfile.mkdtemp(dir=TMP)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, *args):
        return subprocess.Popen([sys.executable, os.environ["DLFETCH"], *args], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_downloads_and_says_why_a_failure_failed(self):
        body = os.urandom(300000)
        url = self.server.serve("/files/report.bin", body)
        p = self.start(url)
        out, err = p.communicate(timeout=DEADLINE)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn("100%", err)
        with open(os.path.join(self.dir, "report.bin"), "rb") as f:
            self.assertTrue(f.read() == body)

        p = self.start(url + "-missing", "x.bin")
        out, err = p.communicate(timeout=DEADLINE)
        self.assertEqual(p.returncode, 1)
        self.assertIn("File Not Found! (error code 2)", err)
        self.assertIn("404", err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "x.bin")))

    def test_messages_show_no_password_and_no_control_characters_of_the_server(self):
        url = self.server.serve("/ctl", b"x", status=500, reason="Oops\x1b]0;owned\x07\x1b[2K\x9b31m")
        port = self.server.server_address[1]
        for address in (url, f"http://ann:s3cr3tPW@127.0.0.1:{port}/ctl"):
            with self.subTest(address=address):
                p = self.start(address, "ctl.bin")
                out, err = p.communicate(timeout=DEADLINE)
                self.assertEqual(p.returncode, 1, err)
                self.assertIn("HTTP 500 Oops\\x1B]0;owned\\x07\\x1B[2K\\u009B31m", err)
                for raw in ("\x1b", "\x07", "\x9b", "s3cr3tPW"):
                    self.assertNotIn(raw, err)

    def test_the_window_example_downloads_under_xvfb(self):
        # A body of about a second, so the window is drawn and its loop runs
        # while the control works.
        body = os.urandom(1000000)
        url = self.server.serve("/w.bin", body, trickle=0.01, block=10000)
        target = os.path.join(self.dir, "w.bin")
        p = subprocess.Popen([os.environ["WITH_XVFB"], "640x300x24", sys.executable, os.environ["DLWINDOW"],
                              "--quit-when-done", url, target], cwd=self.dir,
                             env=dict(os.environ, GSK_RENDERER="cairo", GDK_BACKEND="x11"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = p.communicate(timeout=DEADLINE)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 0, err)
        with open(target, "rb") as f:
            self.assertTrue(f.read() == body, "the file differs from the body served")

    def test_ctrl_c_cancels(self):
        body = os.urandom(8 * 1024 * 1024)
        cases = [
            # while the body comes slowly: the control cancels at its next chunk
            ("/slow.bin", {"trickle": 0.005}, lambda target: os.path.exists(target) and os.path.getsize(target) > 0),
            # while the server holds its headers: the program ends itself
            ("/held.bin", {"hold_headers": threading.Event()}, lambda target: "/held.bin" in self.server.requests),
        ]
        for path, opts, started in cases:
            with self.subTest(path=path):
                url = self.server.serve(path, body, **opts)
                target = os.path.join(self.dir, path[1:])
                p = self.start(url)
                try:
                    wait_for(lambda: started(target), "the download to start")
                    p.send_signal(signal.SIGINT)
                    out, err = p.communicate(timeout=DEADLINE)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                self.assertEqual(p.returncode, 130, err)
                self.assertIn("dlfetch: interrupted", err)
                if os.path.exists(target):
                    with open(target, "rb") as f:
                        written = f.read()
                    self.assertLess(len(written), len(body))
                    self.assertTrue(body.startswith(written), "what was written is not a prefix of the body")


if __name__ == "__main__":
    unittest.main()
