// Progress by account: one table row each with its badge, progress bar, counts, last activity and
// failure categories; sortable, searchable and paged.
import { badge } from "./badges.js";
import { cancelQueued } from "./attention.js";
import { bulkResend } from "./bulk_resend.js";
import { catMeta } from "./categories.js";
import { $, el, setMessage } from "./dom.js";
import { accountName } from "./account_name.js";
import { updateInPlace } from "./in_place.js";
import { mon } from "./monitoring_state.js";
import { matchesWords } from "./word_match.js";

// Accounts drawn at once: 450 cards made the page 170 screens long; the rest are a page away. A
// page of them, the attention panel and today's first batches fit in about three screens.
const PAGE_SIZE = 25;
let shown = null;  // the account listing last drawn, for the search and the pager
// The ticked accounts, by code: they stay ticked across refreshes, pages, searches and orders.
const picked = new Set();
let pageCodes = [];  // the accounts of the page drawn last, for "this page" box

const ACCOUNT_BADGES = {
  stuck: { label: "卡住", color: "red" },
  needs_resend: { label: "需重发", color: "orange" },
  running: { label: "运行中", color: "blue" },
  pending: { label: "排队中", color: "gray" },
  done: { label: "已完成", color: "green" },
  idle: { label: "空闲", color: "gray" },
};

function agoText(sec) {
  if (sec === null || sec === undefined) return "无记录";
  if (sec < 60) return sec + " 秒前";
  if (sec < 3600) return Math.floor(sec / 60) + " 分钟前";
  if (sec < 86400) return Math.floor(sec / 3600) + " 小时前";
  return Math.floor(sec / 86400) + " 天前";
}

function progressBar(c) {
  const total = c.total || 0;
  const bar = el("div", { class: "mon-progress", title: `完成 ${c.done || 0} / 失败 ${c.failed || 0} / 运行 ${c.running || 0} / 排队 ${c.pending || 0}，共 ${total}` });
  for (const k of ["done", "failed", "running", "pending"]) {
    const n = c[k] || 0;
    if (total > 0 && n > 0) bar.appendChild(el("span", { class: "mon-seg mon-seg-" + k, style: { width: `${(100 * n / total).toFixed(2)}%` } }));
  }
  return bar;
}

// The orders the table offers; "attention" is the listing's own (those needing the operator first).
const SORTS = {
  attention: { label: "状态", order: null },
  name: { label: "账号", order: (a, b) => accountName(a.account_name, a.container_code).localeCompare(accountName(b.account_name, b.container_code), "zh") || a.container_code - b.container_code },
  failed: { label: "失败", order: (a, b) => (b.failed - (b.resent || 0)) - (a.failed - (a.resent || 0)) },
  activity: { label: "最后活动", order: (a, b) => (a.last_activity_seconds_ago ?? Infinity) - (b.last_activity_seconds_ago ?? Infinity) },
};

// A column heading that sorts by it; a second click on the chosen one turns the order round. The
// listener reads the state at the click (a heading node outlives the drawing it came from).
function sortHeading(key, extra) {
  const chosen = mon.accountSort.key === key;
  const th = el("th", { "data-key": "sort-" + key, "aria-sort": chosen ? (mon.accountSort.reversed ? "descending" : "ascending") : "none" });
  th.appendChild(el("button", { type: "button", class: "mon-sort", "data-sort": key, text: SORTS[key].label + (chosen ? (mon.accountSort.reversed ? " ▲" : " ▼") : ""),
    onclick: () => {
      mon.accountSort = { key, reversed: mon.accountSort.key === key ? !mon.accountSort.reversed : false };
      mon.accountPage = 0;
      redrawAccounts();
    } }));
  if (extra) th.appendChild(el("span", { class: "muted small", text: extra }));
  return th;
}

// Shows the account's batches: the day view narrowed to it by the account filter.
function openAccount(code) {
  const sel = $("mon-account-filter");
  if (!sel) return;
  sel.value = String(code);
  sel.dispatchEvent(new Event("change"));
  $("mon-days").scrollIntoView({ block: "start" });
}

// A ticked box or the "this page" box changes the selection only; the boxes, the count and the
// button are brought in line without drawing the table again.
function syncPicks() {
  const root = $("mon-accounts");
  if (!root) return;
  for (const box of root.querySelectorAll("input.mon-pick")) box.checked = picked.has(Number(box.dataset.pick));
  const onPage = pageCodes.filter((c) => picked.has(c)).length;
  const all = root.querySelector("#mon-pick-page");
  if (all) {
    all.checked = pageCodes.length > 0 && onPage === pageCodes.length;
    all.indeterminate = onPage > 0 && onPage < pageCodes.length;
  }
  const count = root.querySelector(".mon-bulk-count");
  if (count) count.textContent = pickedText();
  for (const id of ["mon-bulk-resend", "mon-bulk-cancel", "mon-bulk-clear"]) {
    const b = root.querySelector("#" + id);
    if (b) b.disabled = picked.size === 0;
  }
}

const pickedText = () => (picked.size ? `已选 ${picked.size} 个账号` : "勾选账号后可一起重发失败的视频或取消排队的批次");

// The ticked accounts' batches still waiting in the queue, from the listing last drawn; the
// confirmation names how many accounts have any.
async function cancelPickedQueue() {
  const queued = [];
  const accounts = new Set();
  for (const a of (shown && shown.accounts) || []) {
    if (!picked.has(a.container_code)) continue;
    for (const b of a.batches || []) {
      if (b.status !== "pending" || b.cancel_requested) continue;
      queued.push(b);
      accounts.add(a.container_code);
    }
  }
  const changed = () => document.dispatchEvent(new CustomEvent("zentrel:batches-changed"));
  if (!queued.length) {
    setMessage($("mon-attention-msg"), "所选账号没有排队中的批次。", "info");
    return;
  }
  await cancelQueued(queued, changed, `所选 ${accounts.size} 个账号的`);
}

function pickBox(code, name) {
  return el("input", { type: "checkbox", class: "mon-pick", "data-pick": String(code), "aria-label": "选择 " + name,
    checked: picked.has(code),
    onchange: (e) => {
      if (e.target.checked) picked.add(code); else picked.delete(code);
      syncPicks();
    } });
}

function pickPageBox() {
  return el("input", { id: "mon-pick-page", type: "checkbox", title: "选择本页的账号", "aria-label": "选择本页的账号",
    checked: pageCodes.length > 0 && pageCodes.every((c) => picked.has(c)),
    onchange: (e) => {
      // Read at the click: the page shown then, not the one this box was first drawn for.
      for (const c of pageCodes) if (e.target.checked) picked.add(c); else picked.delete(c);
      syncPicks();
    } });
}

// The selection's line above the table: how many are ticked, the button that resends their
// retryable failures (it checks every batch first and asks before sending anything), and the one
// that cancels their queued batches (after a confirmation).
function bulkBar() {
  return el("div", { class: "row mon-bulk small" }, [
    el("span", { class: "mon-bulk-count muted", text: pickedText() }),
    el("button", { id: "mon-bulk-resend", type: "button", text: "重发所选账号的失败视频", disabled: picked.size === 0,
      onclick: () => bulkResend([...picked], (sent) => {
        for (const c of sent) picked.delete(c);
        syncPicks();
      }) }),
    el("button", { id: "mon-bulk-cancel", type: "button", text: "取消所选账号排队的批次", disabled: picked.size === 0,
      onclick: cancelPickedQueue }),
    el("button", { id: "mon-bulk-clear", type: "button", class: "link", text: "清除选择", disabled: picked.size === 0,
      onclick: () => { picked.clear(); syncPicks(); } }),
  ]);
}

function accountRow(a) {
  const b = ACCOUNT_BADGES[a.badge] || { label: a.badge, color: "gray" };
  const name = accountName(a.account_name, a.container_code);
  const failedText = String(a.failed) + (a.resent ? `（已重发 ${a.resent}）` : "");
  const waitingText = String(a.pending) + (a.unsent ? ` · 未发布 ${a.unsent}` : "");
  return el("tr", { class: "mon-account", "data-code": String(a.container_code), "data-badge": a.badge }, [
    el("td", { class: "mon-pick-cell" }, [pickBox(a.container_code, name)]),
    el("td", { class: "mon-account-name" }, [
      el("button", { type: "button", class: "link mon-account-open", title: "查看该账号的批次", text: name, onclick: () => openAccount(a.container_code) }),
      el("span", { class: "muted small", text: " #" + a.container_code }),
    ]),
    el("td", {}, [badge(b.label, b.color)]),
    el("td", { class: "mon-account-bar" }, [progressBar(a)]),
    el("td", { class: "num", text: `${a.done} / ${a.total}` }),
    el("td", { class: "num", text: failedText }),
    el("td", { class: "num", text: String(a.running) }),
    el("td", { class: "num", text: waitingText }),
    el("td", { class: "num", text: String(a.batches_total) }),
    el("td", { class: "nowrap", title: a.last_activity ? a.last_activity.replace("T", " ") : "", text: agoText(a.last_activity_seconds_ago) }),
    el("td", { class: "mon-account-cats" }, topCategories(a.fail_categories)),
  ]);
}

// The account's most frequent failure category, and how many others there are; all of them with
// their counts in the tooltip. (Every chip in the row made rows five chips tall.)
function topCategories(cats) {
  const sorted = Object.entries(cats || {}).sort((x, y) => y[1] - x[1]);
  if (!sorted.length) return [];
  const [first, ...rest] = sorted;
  const m = catMeta(first[0]);
  const all = sorted.map(([cat, n]) => `${catMeta(cat).label} ×${n}`).join("\n");
  return [badge(`${m.label} ×${first[1]}`, m.color, all),
    rest.length ? el("span", { class: "muted small", title: all, text: ` 等 ${sorted.length} 类` }) : null];
}

function pager(page, pages, count) {
  // Read at the click: a reused button keeps the listener of the drawing that made it.
  const turn = (step) => () => { mon.accountPage += step; redrawAccounts(); };
  return el("div", { class: "mon-pager small" }, [
    el("span", { class: "muted", text: `共 ${count} 个账号` }),
    el("button", { type: "button", class: "mon-page-prev", text: "上一页", disabled: page === 0, onclick: turn(-1) }),
    el("span", { class: "mon-page-at", text: `第 ${page + 1} / ${pages} 页` }),
    el("button", { type: "button", class: "mon-page-next", text: "下一页", disabled: page >= pages - 1, onclick: turn(1) }),
  ]);
}

// The accounts that match the search (the picker's matcher: name and code) as a table, a page at a
// time, in the chosen order (at first the listing's: those needing attention first).
export function renderAccounts(data) {
  shown = data;
  const list = el("div", { class: "mon-accounts" });
  if (!data.accounts.length) {
    list.appendChild(el("p", { class: "muted", text: "还没有任何批次。" }));
    return list;
  }
  // A node reused by the in-place update keeps the checked state the operator clicked, not the one
  // drawn; the boxes are set from the selection once the drawing is in place.
  queueMicrotask(syncPicks);
  list.appendChild(bulkBar());
  const matching = data.accounts.filter((a) => matchesWords(mon.accountQuery, [accountName(a.account_name, a.container_code), a.container_code]));
  if (!matching.length) {
    pageCodes = [];
    list.appendChild(el("p", { class: "muted", text: "没有匹配的账号。" }));
    return list;
  }
  const sort = SORTS[mon.accountSort.key] || SORTS.attention;
  const ordered = sort.order ? matching.slice().sort(sort.order) : matching.slice();
  if (mon.accountSort.reversed) ordered.reverse();
  const pages = Math.ceil(ordered.length / PAGE_SIZE);
  const page = Math.max(0, Math.min(mon.accountPage, pages - 1));
  mon.accountPage = page;
  const rows = ordered.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE);
  pageCodes = rows.map((a) => a.container_code);
  const head = el("tr", {}, [
    el("th", { class: "mon-pick-cell" }, [pickPageBox()]), sortHeading("name"), sortHeading("attention"), el("th", { text: "进度" }), el("th", { class: "num", text: "完成 / 共" }),
    sortHeading("failed"), el("th", { class: "num", text: "运行" }), el("th", { class: "num", text: "排队" }),
    el("th", { class: "num", text: "批次" }), sortHeading("activity"), el("th", { text: "失败类别" }),
  ]);
  const body = el("tbody", {}, rows.map(accountRow));
  list.appendChild(el("table", { class: "mon-account-table" }, [el("thead", {}, [head]), body]));
  if (pages > 1) list.appendChild(pager(page, pages, ordered.length));
  return list;
}

// Draws the account list again from the listing last fetched (a search or another page).
export function redrawAccounts() {
  if (shown) updateInPlace($("mon-accounts"), renderAccounts(shown));
}
