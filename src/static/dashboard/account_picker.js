// The searchable account picker.
import { $, el } from "./dom.js";
import { currentAccount, state } from "./page.js";
import { matchesWords } from "./word_match.js";

// Stands in front of the hidden account select (which keeps the chosen code for the rest of the
// page): typing filters by name, environment code, IP and country (every word must match),
// arrow keys move through the matches, Enter takes one, Escape closes the list.
const picker = { matches: [], active: -1 };

function accountLabel(a) { return `${a.name} (${a.container_code})`; }
function accountWhere(a) { return [a.last_ip, a.last_country].filter(Boolean).join(" · "); }

function matchingAccounts(query) {
  return (state.accounts || []).filter((a) => matchesWords(query, [a.name, a.container_code, a.last_ip, a.last_country]));
}

function showPickerOptions() {
  const list = $("account-options");
  // The chosen account's own label is no search: opening the list then offers every account.
  const text = $("account-search").value;
  const chosen = currentAccount();
  picker.matches = matchingAccounts(chosen && text === accountLabel(chosen) ? "" : text);
  // Opened afresh (active -1): the chosen account is the highlighted one, so Enter keeps it.
  if (picker.active < 0) picker.active = Math.max(0, picker.matches.findIndex((a) => chosen && a.container_code === chosen.container_code));
  picker.active = picker.matches.length ? Math.max(0, Math.min(picker.active, picker.matches.length - 1)) : -1;
  list.replaceChildren(...(picker.matches.length
    ? picker.matches.map((a, i) => el("li", {
        role: "option", id: "account-option-" + i, "data-code": String(a.container_code),
        "aria-selected": i === picker.active ? "true" : "false",
        onmousedown: (e) => { e.preventDefault(); chooseAccount(a); },
      }, [accountLabel(a), el("span", { class: "muted small", text: accountWhere(a) })]))
    : [el("li", { class: "empty", text: "没有匹配的账号" })]));
  list.hidden = false;
  $("account-search").setAttribute("aria-expanded", "true");
  $("account-search").setAttribute("aria-activedescendant", picker.active >= 0 ? "account-option-" + picker.active : "");
  const current = list.children[picker.active];
  if (current && current.scrollIntoView) current.scrollIntoView({ block: "nearest" });
}

function closePicker() {
  $("account-options").hidden = true;
  $("account-search").setAttribute("aria-expanded", "false");
}

function chooseAccount(a) {
  const sel = $("account-select");
  sel.value = String(a.container_code);
  $("account-search").value = accountLabel(a);
  closePicker();
  sel.dispatchEvent(new Event("change", { bubbles: true }));  // as a choice in the select itself would
}

// Shows the chosen account in the search box (after a reload of the list, say).
function showChosenAccount() {
  const a = currentAccount();
  $("account-search").value = a ? accountLabel(a) : "";
}
export function syncPickerText() {
  if (document.activeElement !== $("account-search")) showChosenAccount();
}

export function setupAccountPicker() {
  $("account-search").addEventListener("focus", () => { $("account-search").select(); picker.active = -1; showPickerOptions(); });
  $("account-search").addEventListener("input", () => { picker.active = 0; showPickerOptions(); });
  // A click on the box that already has focus (after a choice closed the list) opens it again.
  $("account-search").addEventListener("click", () => { if ($("account-options").hidden) { picker.active = -1; showPickerOptions(); } });
  $("account-search").addEventListener("blur", () => { closePicker(); syncPickerText(); });
  $("account-search").addEventListener("keydown", (e) => {
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 }[e.key];
    if (step) {
      e.preventDefault();
      if ($("account-options").hidden) picker.active = 0;
      else picker.active = Math.max(0, Math.min(picker.matches.length - 1, picker.active + step));
      showPickerOptions();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (!$("account-options").hidden && picker.matches[picker.active]) chooseAccount(picker.matches[picker.active]);
    } else if (e.key === "Escape") {
      closePicker();
      showChosenAccount();
    }
  });
  $("account-select").addEventListener("change", syncPickerText);
}
