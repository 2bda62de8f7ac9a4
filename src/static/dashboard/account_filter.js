// The progress views' filters: by account, and by failure category.
import { $, el } from "./dom.js";
import { updateChildren } from "./in_place.js";
import { accountName } from "./account_name.js";
import { mon } from "./monitoring_state.js";

// One account's rows in the account and day views ("" shows every account); the counters above
// stay those of the whole scope.
export function updateAccountFilter(acc) {
  const sel = $("mon-account-filter");
  if (!sel) return;
  const fresh = el("select", {}, [el("option", { value: "", text: "全部账号" }),
    ...acc.accounts.map((a) => el("option", { value: String(a.container_code), text: `${accountName(a.account_name, a.container_code)} (${a.container_code})` }))]);
  if (sel.value && !acc.accounts.some((a) => String(a.container_code) === sel.value)) {
    fresh.appendChild(el("option", { value: sel.value, text: sel.value }));
  }
  updateChildren(sel, fresh);
}
export function onlyFilteredAccount(data) {
  const sel = $("mon-account-filter");
  const code = sel ? sel.value : "";
  if (!code) return data;
  if (data.accounts) return { ...data, accounts: data.accounts.filter((a) => String(a.container_code) === code) };
  // A day of 全部 not opened yet has no batches here: the server counted its totals for the account.
  const dates = data.dates
    .map((g) => (g.batches ? { ...g, batches: g.batches.filter((b) => String(b.container_code) === code) } : g))
    .filter((g) => !g.batches || g.batches.length);
  return { ...data, dates };
}
// Only the batches with a failure of the chosen category (none chosen: all), and the accounts of
// such batches in the scope's day listing `days` (an account's own categories are of all time, the
// chips' counts of the scope). The days of 全部 name those accounts themselves (`fail_accounts`),
// their batches being fetched only for the days opened.
export function onlyChosenCategory(data, days) {
  const cat = mon.category;
  if (!cat) return data;
  const has = (x) => ((x.fail_categories || {})[cat] || 0) > 0;
  if (data.accounts) {
    const codes = new Set(days.fail_accounts ? days.fail_accounts[cat] || [] : []);
    if (!days.fail_accounts) for (const g of days.dates) for (const b of g.batches) if (has(b)) codes.add(b.container_code);
    return { ...data, accounts: data.accounts.filter((a) => codes.has(a.container_code)) };
  }
  const dates = data.dates.map((g) => (g.batches ? { ...g, batches: g.batches.filter(has) } : g))
    .filter((g) => (g.batches ? g.batches.length : has(g)));
  return { ...data, dates };
}

export function setupAccountFilter(refreshMonitoring) {
  const toolbar = document.querySelector("#monitoring-root .mon-toolbar");
  if (!toolbar) return;
  const sel = el("select", { id: "mon-account-filter", title: "只看一个账号" }, [el("option", { value: "", text: "全部账号" })]);
  sel.addEventListener("change", refreshMonitoring);
  toolbar.insertBefore(el("label", { class: "check nowrap" }, ["账号 ", sel]), toolbar.querySelector(".spacer"));
}
