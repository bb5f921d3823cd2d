// Remembers the element a context menu was opened on, so that the menu item
// can hand over the name a link's download attribute gives its file.
"use strict";

(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  let target = null;

  document.addEventListener("contextmenu", (event) => {
    target = event.composedPath ? event.composedPath()[0] : event.target;
  }, true);

  api.runtime.onMessage.addListener((message, sender, reply) => {
    if (!message || message.kind !== "fetchpane-link-name") {
      return false;
    }
    const link = target && target.closest ? target.closest("a[href], area[href]") : null;
    let name = "";
    // As browsers do: the attribute names the file of a link to the page's own origin only.
    if (link && link.hasAttribute("download") && link.href === message.url) {
      try {
        if (new URL(link.href).origin === location.origin) {
          name = link.getAttribute("download");
        }
      } catch (e) {
        name = "";
      }
    }
    reply({ name });
    return false;
  });
})();
