// The take-over choice, kept in the extension's own storage.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const box = document.getElementById("takeOver");

api.storage.local.get({ takeOver: false }).then((stored) => {
  box.checked = stored.takeOver === true;
  document.body.dataset.loaded = "true";
});
box.addEventListener("change", () => {
  api.storage.local.set({ takeOver: box.checked }).then(() => {
    document.body.dataset.saved = String(box.checked);
  });
});
