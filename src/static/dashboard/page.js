// What the page was rendered with, and what the new-batch form holds.
import { $ } from "./dom.js";

const body = document.body;
export const DEFAULTS = {
  scan: body.dataset.defaultScan || ".",
  caption: body.dataset.defaultCaption || "",
  music: body.dataset.musicName || "",
};

export const state = {
  accounts: [],
  scan: null,          // last scan answer
  selected: new Set(), // absolute paths of the chosen videos
};

export function currentAccount() {
  const code = $("account-select").value;
  return state.accounts.find((a) => String(a.container_code) === code) || null;
}

// Selected paths in the order the scan listed them.
export function selectedItems() {
  if (!state.scan) return [];
  const out = [];
  for (const g of state.scan.groups) for (const it of g.items) if (state.selected.has(it.path)) out.push({ group: g.folder, item: it });
  return out;
}
