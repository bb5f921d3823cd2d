"""Debian's Chromium and Firefox ESR driven by their own protocols: Chromium
over the DevTools pipe (--remote-debugging-pipe), Firefox over Marionette.
No package beyond Python's own library. Every wait has a deadline."""

import json
import os
import select
import shutil
import socket
import subprocess
import time


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def passed(self):
        return time.monotonic() >= self.end


def wait_for(condition, what, seconds=30.0, step=0.05):
    """Polls `condition` until it gives a true value; fails naming `what`."""
    deadline = Deadline(seconds)
    while True:
        value = condition()
        if value:
            return value
        if deadline.passed():
            raise AssertionError(f"never came within {seconds:.0f} s: {what}")
        time.sleep(step)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


class ProtocolError(Exception):
    pass


class Chromium:
    """Chromium, headless, with one unpacked extension, driven over the
    DevTools pipe: JSON messages ended by NUL on descriptors 3 (to it) and 4
    (from it)."""

    def __init__(self, program, profile, extension, env, log):
        to_r, self._to = os.pipe()
        self._from, from_w = os.pipe()
        os.set_inheritable(to_r, True)
        os.set_inheritable(from_w, True)
        args = [program, "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--remote-debugging-pipe", "--enable-unsafe-extension-debugging",
                f"--user-data-dir={profile}", f"--disable-extensions-except={extension}",
                f"--load-extension={extension}", "--disable-features=DisableLoadExtensionCommandLineSwitch",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # the sandbox refuses to run as root
        # The pipe's ends go to descriptors 3 and 4, as Chromium wants them (bash: dash takes
        # no descriptor past 9).
        self.process = subprocess.Popen(
            ["/bin/bash", "-c", f'exec "$@" 3<&{to_r} 4>&{from_w}', "chromium", *args],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(to_r, from_w))
        os.close(to_r)
        os.close(from_w)
        self._buffer = b""
        self._next = 0
        self._events = []

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        stop(self.process)
        for fd in (self._to, self._from):
            try:
                os.close(fd)
            except OSError:
                pass

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            ready, _, _ = select.select([self._from], [], [], deadline.left())
            if not ready:
                raise ProtocolError("Chromium did not answer in time")
            chunk = os.read(self._from, 1 << 16)
            if not chunk:
                raise ProtocolError("Chromium closed its DevTools pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=30.0):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        deadline = Deadline(timeout)
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next:
                if "error" in reply:
                    raise ProtocolError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self._events.append(reply)

    def targets(self):
        return self.send("Target.getTargets")["targetInfos"]

    def attach(self, target_id):
        return self.send("Target.attachToTarget", {"targetId": target_id, "flatten": True})["sessionId"]

    def evaluate(self, session, expression, timeout=30.0):
        """The value of a JavaScript expression (promises awaited)."""
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session=session, timeout=timeout)
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression[:60]}...: {result['exceptionDetails']}")
        return result["result"].get("value")

    def extension_worker(self, extension_id):
        """A session on the extension's service worker."""
        prefix = f"chrome-extension://{extension_id}/"
        target = wait_for(lambda: next((t for t in self.targets() if t["type"] == "service_worker"
                                        and t["url"].startswith(prefix)), None),
                          "the extension's service worker")
        session = self.attach(target["targetId"])
        # Attached before its script has run: its globals come a moment later.
        wait_for(lambda: self.evaluate(session, "typeof chrome === 'object' && typeof fetchpane === 'object'"),
                 "the extension's script in its service worker")
        return session

    def navigate(self, session, url):
        """Goes to `url` and waits until its page has loaded."""
        self.send("Page.navigate", {"url": url}, session=session)

        def loaded():
            try:
                return self.evaluate(session, f"location.href === {json.dumps(url)} && "
                                              "document.readyState === 'complete'")
            except ProtocolError:
                return False  # the old page's context went away meanwhile
        wait_for(loaded, f"the page {url}")

    def open_page(self, url):
        target = self.send("Target.createTarget", {"url": url})["targetId"]
        session = self.attach(target)
        wait_for(lambda: self.evaluate(session, "document.readyState") == "complete", f"the page {url}")
        return session


class Marionette:
    """Firefox ESR, headless, over Marionette: messages "LENGTH:JSON" on a
    TCP port that Firefox picks and writes into the profile."""

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def __init__(self, program, profile, env, log, prefs, headless=True):
        prefs = dict(prefs)
        prefs.update({"marionette.port": 0, "browser.shell.checkDefaultBrowser": False,
                      "browser.startup.homepage_override.mstone": "ignore", "datareporting.policy.dataSubmissionEnabled": False,
                      "toolkit.telemetry.reportingpolicy.firstRun": False, "app.update.disabledForTesting": True,
                      "browser.aboutwelcome.enabled": False, "extensions.autoDisableScopes": 0,
                      "network.captive-portal-service.enabled": False, "network.connectivity-service.enabled": False,
                      "browser.safebrowsing.malware.enabled": False, "browser.safebrowsing.phishing.enabled": False,
                      "extensions.update.enabled": False, "extensions.getAddons.cache.enabled": False,
                      "browser.region.network.url": "", "services.settings.server": "http://127.0.0.1:1/",
                      "remote.prefs.recommended": True})
        os.makedirs(profile, exist_ok=True)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        port_file = os.path.join(profile, "MarionetteActivePort")
        if os.path.exists(port_file):
            os.unlink(port_file)
        # System access: the menu item is found in the browser's own window.
        args = [program, "--marionette", "-remote-allow-system-access", "--no-remote", "-profile", profile]
        if headless:
            args.insert(1, "--headless")
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            self._connect(port_file)
        except BaseException:
            stop(self.process)
            raise

    def _connect(self, port_file):
        def port():
            if self.process.poll() is not None:
                raise AssertionError(f"Firefox ended with status {self.process.returncode}")
            try:
                with open(port_file) as f:
                    text = f.read().strip()
                return int(text) if text else None
            except (OSError, ValueError):
                return None
        self._socket = socket.create_connection(("127.0.0.1", wait_for(port, "Firefox's Marionette port", 60)),
                                                timeout=30)
        self._buffer = b""
        self._next = 0
        self._read()  # its greeting
        self.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})

    def _read(self):
        while b":" not in self._buffer:
            self._fill()
        head = self._buffer.split(b":", 1)[0]
        end = len(head) + 1 + int(head)
        while len(self._buffer) < end:
            self._fill()
        body, self._buffer = self._buffer[len(head) + 1:end], self._buffer[end:]
        return json.loads(body)

    def _fill(self):
        chunk = self._socket.recv(1 << 16)
        if not chunk:
            raise ProtocolError("Firefox closed its Marionette connection")
        self._buffer += chunk

    def command(self, name, params=None, timeout=30.0):
        self._next += 1
        body = json.dumps([0, self._next, name, params or {}]).encode()
        self._socket.settimeout(timeout)
        self._socket.sendall(str(len(body)).encode() + b":" + body)
        while True:
            reply = self._read()
            if reply[0] == 1 and reply[1] == self._next:
                if reply[2]:
                    raise ProtocolError(f"{name}: {reply[2]}")
                result = reply[3]
                return result.get("value", result) if isinstance(result, dict) else result

    def script(self, source, args=None, timeout=30.0):
        return self.command("WebDriver:ExecuteScript", {"script": source, "args": args or []}, timeout)

    def async_script(self, source, args=None, timeout=30.0):
        return self.command("WebDriver:ExecuteAsyncScript", {"script": source, "args": args or [],
                                                              "scriptTimeout": int(timeout * 1000)}, timeout + 5)

    def context(self, which):
        self.command("Marionette:SetContext", {"value": which})

    def navigate(self, url):
        self.command("WebDriver:Navigate", {"url": url})

    def element(self, css):
        return self.command("WebDriver:FindElement", {"using": "css selector", "value": css})

    def right_click(self, element):
        self.command("WebDriver:PerformActions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": element, "x": 0, "y": 0},
                        {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})
        self.command("WebDriver:ReleaseActions")

    def close(self):
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]}, timeout=10)
        except Exception:
            pass
        try:
            self._socket.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        stop(self.process)
