"""The README's picture of the menu item: Firefox ESR on an X server of its
own (run under tests/support/with_xvfb.sh), the extension installed for the
session, the context menu of a link on a local page open, the item
highlighted, and the screen saved with ImageMagick's import.
    with_xvfb.sh 1000x640x24 python3 menu_screenshot.py EXTENSION OUT.png"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browsers import Marionette, wait_for  # noqa: E402
from sites import Site  # noqa: E402

LABEL = "Download with Fetchpane"


def main(extension, out):
    if not shutil.which("firefox-esr") or not shutil.which("import"):
        print("firefox-esr or ImageMagick's import is not installed")
        return 77
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    work = tempfile.mkdtemp(prefix="dl-menu-")
    site = Site()
    env = dict(os.environ, HOME=work)
    log = open(os.path.join(work, "firefox.log"), "w")
    browser = Marionette("firefox-esr", os.path.join(work, "profile"), env, log,
                         {"browser.toolbars.bookmarks.visibility": "never", "sidebar.revamp": False,
                          "browser.tabs.firefox-view": False},
                         headless=False)
    try:
        browser.command("Addon:Install", {"path": extension, "temporary": True})
        browser.command("WebDriver:SetWindowRect", {"x": 0, "y": 0, "width": 1000, "height": 640})
        browser.navigate(site.url("/login"))
        browser.right_click(browser.element("#file"))
        browser.context("chrome")

        def item():
            return browser.script("""const menu = document.getElementById("contentAreaContextMenu");
                if (menu.state !== "open") return false;
                const item = [...menu.querySelectorAll("menuitem")].find(i => i.label === arguments[0]);
                if (!item) return false;
                item.setAttribute("_moz-menuactive", "true");
                return true;""", [LABEL])
        wait_for(item, "the link's context menu with the item")
        # Drawn once the highlight is painted: two frames later.
        browser.async_script("""const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""")
        subprocess.run(["import", "-window", "root", "-strip", out], check=True, timeout=30)
    finally:
        browser.close()
        site.close()
        log.close()
        shutil.rmtree(work, ignore_errors=True)
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
