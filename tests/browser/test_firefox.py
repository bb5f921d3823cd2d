"""Fetchpane's extension in Debian's Firefox ESR, headless, over Marionette:
installed as a temporary add-on, a right-click on a signed-in page's link
through WebDriver actions and the item activated by its label in the
browser's own context menu; the take-over switched on in its options page;
the host's answers to messages it must refuse. The window saves each file
offscreen."""

import json
import os
import unittest

from browsers import Marionette, wait_for
from common import BrowserTest, LinkTests
from sites import FILE, SECRET

GECKO_ID = os.environ.get("DL_GECKO_ID", "")
HOST = os.environ.get("DL_HOST_NAME", "")
# The extension's pages get this address instead of a random one.
UUID = "0b7c2ad3-6d70-4f38-9a58-0cb5ec2e2d41"
LABEL = "Download with Fetchpane"


class FirefoxTest(LinkTests, BrowserTest):
    program = "firefox-esr"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.browser_files = os.path.join(cls.home, "Downloads")
        prefs = {"extensions.webextensions.uuids": json.dumps({GECKO_ID: UUID}),
                 "browser.download.dir": cls.browser_files, "browser.download.folderList": 2,
                 "browser.download.useDownloadDir": True,
                 "browser.download.always_ask_before_handling_new_types": False,
                 "browser.download.alwaysOpenPanel": False}
        # Firefox reads this user's host manifests from $HOME/.mozilla.
        cls.browser = None
        try:
            cls.browser = Marionette("firefox-esr", os.path.join(cls.work, "profile"), cls.env, cls.log, prefs)
            cls.browser.command("Addon:Install", {"path": cls.extension, "temporary": True,
                                                  "allowPrivateBrowsing": True})
            cls.options = f"moz-extension://{UUID}/options.html"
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
        self.browser.context("content")
        self.browser.navigate(self.site.url("/login"))

    def menu_labels(self):
        self.browser.context("chrome")
        try:
            return self.browser.script("""const menu = document.getElementById("contentAreaContextMenu");
                return menu.state === "open" ?
                    [...menu.querySelectorAll("menuitem")].filter(i => !i.hidden).map(i => i.label) : null;""")
        finally:
            self.browser.context("content")

    def right_click_and_choose(self, link_id):
        self.browser.right_click(self.browser.element(f"#{link_id}"))
        labels = wait_for(self.menu_labels, "the link's context menu")
        self.assertIn(LABEL, labels)
        self.browser.context("chrome")
        try:
            self.browser.script("""const menu = document.getElementById("contentAreaContextMenu");
                const item = [...menu.querySelectorAll("menuitem")].find(i => i.label === arguments[0]);
                menu.activateItem(item);""", [LABEL])
        finally:
            self.browser.context("content")

    def test_a_signed_in_link_saves_the_real_file_with_the_browsers_request(self):
        self.right_click_and_choose("file")
        self.saved("report.bin", FILE, "the signed-in file")
        agent = self.browser.script("return navigator.userAgent")
        got = [r for r in self.site.got("/private/report.bin") if r["agent"] == agent]
        self.assertTrue(got, "the window's requests carry the browser's user agent")
        for r in got:
            self.assertIn(SECRET, r["cookie"] or "")
            self.assertEqual(r["referer"], self.site.url("/login"))

    def test_a_private_windows_sign_in_is_its_own(self):
        # Signed in only in a private window, whose cookies are in a store of
        # its own: the main window's sign-in is gone.
        self.browser.command("WebDriver:DeleteAllCookies")
        main = self.browser.command("WebDriver:GetWindowHandle")
        private = self.browser.command("WebDriver:NewWindow", {"type": "window", "private": True})["handle"]
        self.browser.command("WebDriver:SwitchToWindow", {"handle": private})
        try:
            self.browser.navigate(self.site.url("/login"))
            self.right_click_and_choose("file")
            self.saved("report.bin", FILE, "the file signed in from the private window")
        finally:
            self.browser.command("WebDriver:CloseWindow")
            self.browser.command("WebDriver:SwitchToWindow", {"handle": main})

    def set_take_over(self, on):
        self.browser.navigate(self.options)
        wait_for(lambda: self.browser.script("return document.body.dataset.loaded === 'true'"), "the options page")
        box = self.browser.element("#takeOver")
        if self.browser.script("return arguments[0].checked", [box]) != on:
            self.browser.command("WebDriver:ElementClick", {"id": box[Marionette.ELEMENT]})
            wait_for(lambda: self.browser.script("return document.body.dataset.saved") == str(on).lower(),
                     "the choice saved")

    def test_a_download_of_the_browser_is_taken_over_and_a_form_s_stays(self):
        self.set_take_over(True)
        try:
            self.browser.navigate(self.site.url("/login"))
            self.browser.script("location.href = '/private/attachment'")
            self.saved("taken.bin", FILE, "the download taken over, with the name the browser chose")
            self.assertFalse(os.path.exists(os.path.join(self.browser_files, "taken.bin")))
            # A form's reply cannot be fetched again: the browser keeps it,
            # and had it been taken over, its download would not have ended.
            self.browser.navigate(self.site.url("/login"))
            self.browser.script("document.getElementById('post').submit()")
            kept = os.path.join(self.browser_files, "taken.bin")
            self.wait_for(lambda: os.path.exists(kept) and os.path.getsize(kept) == len(FILE), "the browser's own file")
        finally:
            self.set_take_over(False)

    def test_the_host_refuses_a_malformed_or_oversized_message(self):
        # From the extension's own page, which may speak to the host.
        self.browser.navigate(self.options)
        cases = [({"url": 5}, "\"url\" is no string"),
                 ({"url": "ftp://127.0.0.1/a"}, "not an http or https address"),
                 ({"url": "http://127.0.0.1/a", "pad": "x" * (2 << 20)}, "at most 1048576 are read")]
        for message, says in cases:
            with self.subTest(says=says):
                reply = self.browser.async_script("""const done = arguments[arguments.length - 1];
                    browser.runtime.sendNativeMessage(arguments[0], arguments[1]).then(done,
                        (e) => done({ok: "threw", error: String(e)}));""", [HOST, message])
                self.assertEqual(reply["ok"], False, reply)
                self.assertIn(says, reply["error"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
