"""Fetchpane's extension in Debian's Chromium, headless, driven over the
DevTools pipe: its menu item's handler on a right-clicked link of a
signed-in page, the take-over of the browser's own downloads, and the host's
answers to messages it must refuse. The window saves each file offscreen."""

import json
import os
import unittest

from browsers import Chromium
from common import BrowserTest, LinkTests
from sites import FILE, SECRET

CHROMIUM_ID = os.environ.get("DL_CHROMIUM_ID", "")
HOST = os.environ.get("DL_HOST_NAME", "")


class ChromiumTest(LinkTests, BrowserTest):
    program = "chromium"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # With its own user data folder, Chromium reads host manifests from
        # there: where --register-browsers wrote this user's.
        profile = os.path.join(cls.home, ".config", "chromium")
        cls.browser = None
        try:
            cls.browser = Chromium("chromium", profile, cls.extension, cls.env, cls.log)
            cls.worker = cls.browser.extension_worker(CHROMIUM_ID)
            # The browser's own downloads go where it puts them by default:
            # DevTools' download settings would keep them from the extension.
            cls.browser_files = os.path.join(cls.home, "Downloads")
            cls.page = cls.browser.open_page(cls.site.url("/login"))
        except BaseException:
            if cls.browser:
                cls.browser.close()
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        super().tearDownClass()

    def setUp(self):
        self.browser.navigate(self.page, self.site.url("/login"))

    def in_worker(self, expression):
        return self.browser.evaluate(self.worker, expression)

    def right_click_and_choose(self, link_id):
        """A right-click on the link (its page's script sees it), then the
        menu item's handler with what Chromium gives it."""
        box = json.loads(self.browser.evaluate(self.page, f"""JSON.stringify((() => {{
            const r = document.getElementById({json.dumps(link_id)}).getBoundingClientRect();
            return {{x: r.x + r.width / 2, y: r.y + r.height / 2}}; }})())"""))
        for kind in ("mousePressed", "mouseReleased"):
            self.browser.send("Input.dispatchMouseEvent", {"type": kind, "x": box["x"], "y": box["y"],
                                                           "button": "right", "clickCount": 1}, session=self.page)
        link = self.browser.evaluate(self.page, f"document.getElementById({json.dumps(link_id)}).href")
        page = self.site.url("/login")
        reply = self.in_worker(f"""(async () => {{
            const [tab] = await chrome.tabs.query({{url: {json.dumps(page)}}});
            return fetchpane.onMenu({{menuItemId: "fetchpane-download", linkUrl: {json.dumps(link)},
                                     pageUrl: tab.url, frameId: 0}}, tab);
        }})()""")
        self.assertEqual(reply, {"ok": True}, self.browser_log())
        return link

    def test_a_signed_in_link_saves_the_real_file_with_the_browsers_request(self):
        link = self.right_click_and_choose("file")
        self.saved("report.bin", FILE, "the signed-in file")
        agent = self.in_worker("navigator.userAgent")
        got = [r for r in self.site.got("/private/report.bin") if r["agent"] == agent]
        self.assertTrue(got, "the window's requests carry the browser's user agent")
        for r in got:
            self.assertIn(SECRET, r["cookie"] or "")
            self.assertEqual(r["referer"], self.site.url("/login"))
        self.assertTrue(link.endswith("/private/report.bin"))

    def test_a_download_of_the_browser_is_taken_over_and_a_form_s_stays(self):
        self.in_worker("chrome.storage.local.set({takeOver: true}).then(() => true)")
        try:
            self.browser.send("Page.navigate", {"url": self.site.url("/private/attachment")}, session=self.page)
            self.saved("taken.bin", FILE, "the download taken over, with the name the browser chose")
            self.assertFalse(os.path.exists(os.path.join(self.browser_files, "taken.bin")))
            # A form's reply cannot be fetched again: the browser keeps it,
            # and had it been taken over, its download would not have ended.
            self.browser.navigate(self.page, self.site.url("/login"))
            self.browser.evaluate(self.page, "document.getElementById('post').submit(), true")
            kept = os.path.join(self.browser_files, "taken.bin")
            self.wait_for(lambda: os.path.exists(kept) and os.path.getsize(kept) == len(FILE), "the browser's own file")
        finally:
            self.in_worker("chrome.storage.local.set({takeOver: false}).then(() => true)")

    def test_the_host_refuses_a_malformed_or_oversized_message(self):
        cases = [({"url": 5}, "\"url\" is no string"),
                 ({"url": "ftp://127.0.0.1/a"}, "not an http or https address"),
                 ({"url": "http://127.0.0.1/a", "pad": "x" * (2 << 20)}, "at most 1048576 are read")]
        for message, says in cases:
            with self.subTest(says=says):
                reply = self.in_worker(f"chrome.runtime.sendNativeMessage({json.dumps(HOST)}, "
                                       f"{json.dumps(message)})")
                self.assertEqual(reply["ok"], False)
                self.assertIn(says, reply["error"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
