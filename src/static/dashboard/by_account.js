// Progress by account: badge, last activity, progress bar and failure counts.
import { badge } from "./badges.js";
import { categoryChips } from "./categories.js";
import { $, el } from "./dom.js";
import { accountName } from "./account_name.js";
import { updateInPlace } from "./in_place.js";
import { mon } from "./monitoring_state.js";
import { matchesWords } from "./word_match.js";

// Accounts drawn at once: 450 cards made the page 170 screens long; the rest are a page away.
const PAGE_SIZE = 50;
let shown = null;  // the account listing last drawn, for the search and the pager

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

function accountCard(a) {
  const b = ACCOUNT_BADGES[a.badge] || { label: a.badge, color: "gray" };
  return el("div", { class: "mon-account", "data-code": String(a.container_code), "data-badge": a.badge }, [
    el("div", { class: "mon-account-head" }, [
      el("strong", { text: accountName(a.account_name, a.container_code) }),
      el("span", { class: "muted small", text: " #" + a.container_code }),
      badge(b.label, b.color),
      el("span", { class: "spacer" }),
      el("span", { class: "muted small", title: a.last_activity || "", text: "最后活动：" + agoText(a.last_activity_seconds_ago) }),
    ]),
    progressBar(a),
    el("div", { class: "mon-account-foot small" }, [
      el("span", { text: `共 ${a.total} · 完成 ${a.done} · 失败 ${a.failed}` + (a.resent ? `（已重发 ${a.resent}）` : "") + ` · 运行 ${a.running} · 排队 ${a.pending}` + (a.unsent ? ` · 未发布 ${a.unsent}` : "") + ` · 批次 ${a.batches.length}` }),
      categoryChips(a.fail_categories),
    ]),
  ]);
}

function pager(page, pages, count) {
  const turn = (to) => () => { mon.accountPage = to; redrawAccounts(); };
  return el("div", { class: "mon-pager small" }, [
    el("span", { class: "muted", text: `共 ${count} 个账号` }),
    el("button", { type: "button", class: "mon-page-prev", text: "上一页", disabled: page === 0, onclick: turn(page - 1) }),
    el("span", { class: "mon-page-at", text: `第 ${page + 1} / ${pages} 页` }),
    el("button", { type: "button", class: "mon-page-next", text: "下一页", disabled: page >= pages - 1, onclick: turn(page + 1) }),
  ]);
}

// The accounts that match the search (the picker's matcher: name and code), a page at a time in
// the listing's order (those needing attention first).
export function renderAccounts(data) {
  shown = data;
  const list = el("div", { class: "mon-accounts" });
  if (!data.accounts.length) {
    list.appendChild(el("p", { class: "muted", text: "还没有任何批次。" }));
    return list;
  }
  const matching = data.accounts.filter((a) => matchesWords(mon.accountQuery, [accountName(a.account_name, a.container_code), a.container_code]));
  if (!matching.length) {
    list.appendChild(el("p", { class: "muted", text: "没有匹配的账号。" }));
    return list;
  }
  const pages = Math.ceil(matching.length / PAGE_SIZE);
  const page = Math.max(0, Math.min(mon.accountPage, pages - 1));
  for (const a of matching.slice(page * PAGE_SIZE, (page + 1) * PAGE_SIZE)) list.appendChild(accountCard(a));
  if (pages > 1) list.appendChild(pager(page, pages, matching.length));
  return list;
}

// Draws the account list again from the listing last fetched (a search or another page).
export function redrawAccounts() {
  if (shown) updateInPlace($("mon-accounts"), renderAccounts(shown));
}
