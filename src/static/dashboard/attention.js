// What needs the operator now, above the counters: the accounts on hold, each with its category's
// advice, lifted here one at a time or as a selection once the cause is mended; the accounts that
// reached the daily cap, whose batches wait for tomorrow; the batches publishing now and those
// queued (cancelled together here); and the failures by category, each a filter across accounts.
import { accountName } from "./account_name.js";
import { api } from "./api.js";
import { badge } from "./badges.js";
import { batchHash, taskPath } from "./batch_links.js";
import { catMeta } from "./categories.js";
import { $, el, setMessage } from "./dom.js";
import { mon } from "./monitoring_state.js";

const ticked = new Set();  // codes of held accounts chosen for a lift, kept across refreshes
let queuedNow = [];        // the queued batches last drawn (a reused button keeps its first listener)

function shownTime(iso) {
  return String(iso || "").replace("T", " ").slice(0, 16);
}

async function lift(codes, onLifted) {
  const msg = $("mon-attention-msg");
  try {
    const r = await api("POST", "/api/holds/lift", { container_codes: codes });
    for (const code of r.lifted) ticked.delete(code);
    setMessage(msg, `已解除 ${r.lifted.length} 个账号的暂停，排队的批次会继续发布。`, "ok");
    onLifted();
  } catch (e) {
    setMessage(msg, "解除暂停失败：" + e.message, "error");
  }
}

function holdRow(h, onLifted) {
  const m = catMeta(h.category);
  const box = el("input", { type: "checkbox", class: "mon-hold-pick", "aria-label": "选择 " + h.container_code });
  box.checked = ticked.has(h.container_code);
  box.addEventListener("change", () => {
    if (box.checked) ticked.add(h.container_code); else ticked.delete(h.container_code);
    const bulk = $("mon-hold-lift-picked");
    if (bulk) bulk.disabled = ticked.size === 0;
  });
  return el("div", { class: "mon-hold", "data-code": String(h.container_code) }, [
    el("div", { class: "mon-hold-head" }, [
      box,
      el("strong", { text: accountName(h.account_name, h.container_code) }),
      el("span", { class: "muted small", text: " #" + h.container_code }),
      badge(m.label, m.color, m.hint),
      el("span", { class: "muted small", text: "暂停于 " + shownTime(h.held_at) }),
      h.batch_id ? el("a", { class: "small", href: batchHash("done", h.batch_id), text: "停下的批次" }) : null,
      el("span", { class: "spacer" }),
      el("button", { type: "button", class: "mon-hold-lift", text: "解除暂停", onclick: () => lift([h.container_code], onLifted) }),
    ]),
    m.hint ? el("div", { class: "small mon-hold-hint", text: m.hint + " 处理好后解除暂停；也可以先做一次试运行检查。" }) : null,
    h.error ? el("details", { class: "small" }, [el("summary", { text: "详情" }), el("div", { class: "health-raw", text: h.error })]) : null,
  ]);
}

// Accounts at the daily cap, named as the account listing names them.
function cappedLine(dailyCap, names) {
  if (!dailyCap || !dailyCap.cap) return null;
  if (dailyCap.accounts === null) return el("p", { class: "mon-error small", text: "今天的发布数暂时无法统计。" });
  if (!dailyCap.accounts.length) return null;
  const list = dailyCap.accounts.map((a) => accountName(names.get(a.container_code) || "", a.container_code)).join("、");
  return el("p", { class: "mon-capped small", text:
    `今天已达每日上限（${dailyCap.cap} 条）的账号 ${dailyCap.accounts.length} 个，它们的批次明天继续：${list}` });
}

// Cancels the given queued batches that have not started (every one, or those of the accounts
// `whose` names), after the operator confirms; a batch that started meanwhile refuses and is
// counted apart.
export async function cancelQueued(queued, onChanged, whose = "全部") {
  if (!window.confirm(`确定取消${whose} ${queued.length} 个排队中的批次吗？\n正在发布的批次不受影响，视频留在批次文件夹里，可以稍后重发。`)) return;
  const msg = $("mon-attention-msg");
  let cancelled = 0;
  const refused = [];
  for (const b of queued) {
    try {
      await api("POST", taskPath(b.area, b.job_id) + "/cancel");
      cancelled++;
    } catch (e) {
      refused.push(`${b.job_id}：${e.message}`);
    }
  }
  setMessage(msg, `已取消 ${cancelled} 个排队中的批次。` + (refused.length ? `未能取消 ${refused.length} 个：${refused.join("；")}` : ""),
    refused.length ? "error" : "ok");
  onChanged();
}

// What the worker is doing: the batches publishing now (each opens its drawer) and how many wait in
// the queue, across every account.
function workLine(accounts, onChanged) {
  const running = [], queued = [];
  for (const a of (accounts && accounts.accounts) || []) {
    for (const b of a.batches || []) {
      const item = { ...b, container_code: a.container_code, name: accountName(a.account_name, a.container_code) };
      if (b.status === "running") running.push(item);
      else if (b.status === "pending" && !b.cancel_requested) queued.push(item);
    }
  }
  queuedNow = queued;
  if (!running.length && !queued.length) return el("p", { class: "muted small mon-work", text: "没有正在发布或排队的批次。" });
  const parts = [el("span", { class: "small", text: running.length ? `正在发布（${running.length}）：` : "没有正在发布的批次。" })];
  running.forEach((b, i) => {
    if (i) parts.push("、");
    parts.push(el("a", { class: "small mon-work-running", href: batchHash(b.area, b.job_id), "data-job": b.job_id,
      text: `${b.name}（${b.done}/${b.total}）` }));
  });
  if (queued.length) {
    const waiting = new Set(queued.map((b) => b.container_code)).size;
    parts.push(el("span", { class: "small mon-work-queued", text: `　排队中：${waiting} 个账号的 ${queued.length} 个批次` }));
    parts.push(el("button", { type: "button", class: "mon-cancel-queued small", text: "取消全部排队的批次",
      onclick: () => cancelQueued(queuedNow, onChanged) }));
  }
  return el("div", { class: "mon-work" }, parts);
}

// The scope's failures by category, each a filter of the account and day views (a second click
// clears it), with the chosen category's advice.
function failureFilters(days, onFilter) {
  const counts = new Map();
  for (const g of (days && days.dates) || [])
    for (const [cat, n] of Object.entries(g.fail_categories || {})) counts.set(cat, (counts.get(cat) || 0) + n);
  if (!counts.size && !mon.category) return null;
  const choose = (cat) => () => { mon.category = mon.category === cat ? "" : cat; onFilter(); };
  const chips = [...counts].sort((a, b) => b[1] - a[1]).map(([cat, n]) => {
    const m = catMeta(cat);
    return el("button", { type: "button", class: "mon-cat-filter mon-badge mon-" + m.color + (mon.category === cat ? " chosen" : ""),
      "data-cat": cat, "aria-pressed": mon.category === cat ? "true" : "false", title: m.hint, text: `${m.label} ×${n}`,
      onclick: choose(cat) });
  });
  const chosen = mon.category ? catMeta(mon.category) : null;
  return el("div", { class: "mon-failures" }, [
    el("span", { class: "small", text: "失败（按类别，点一下只看这一类）：" }),
    ...chips,
    chosen ? el("button", { type: "button", class: "mon-cat-clear small", text: "显示全部", onclick: choose(mon.category) }) : null,
    chosen && chosen.hint ? el("div", { class: "small mon-hold-hint", text: `${chosen.label}：${chosen.hint}` }) : null,
  ]);
}

// The panel for the overview (its `holds`, null when they could not be read, and `daily_cap`), the
// account listing (for names) and the day listing (its failures); `onChanged` refreshes the views
// after a lift or another category filter.
export function renderAttention({ overview, accounts, days }, onChanged) {
  const holds = overview.holds;
  const names = new Map(((accounts && accounts.accounts) || []).map((a) => [a.container_code, a.account_name]));
  const root = el("div", { class: "mon-attention" }, [workLine(accounts, onChanged), cappedLine(overview.daily_cap, names),
    failureFilters(days, onChanged)]);
  if (holds === null || holds === undefined) {
    root.appendChild(el("p", { class: "mon-error small", text: "暂停的账号暂时无法读取，请稍后刷新。" }));
    return root;
  }
  const codes = new Set(holds.map((h) => h.container_code));
  for (const code of [...ticked]) if (!codes.has(code)) ticked.delete(code);
  if (!holds.length) {
    root.appendChild(el("p", { class: "muted small", text: "没有暂停的账号。" }));
    return root;
  }
  root.appendChild(el("div", { class: "row mon-attention-head" }, [
    el("h3", { text: `暂停的账号（${holds.length}）` }),
    el("span", { class: "muted small", text: "这些账号排队的批次不会发布，直到解除暂停。" }),
    el("span", { class: "spacer" }),
    el("button", { id: "mon-hold-lift-picked", type: "button", text: "解除所选暂停", disabled: ticked.size === 0,
      onclick: () => lift([...ticked], onChanged) }),
  ]));
  for (const h of holds) root.appendChild(holdRow(h, onChanged));
  return root;
}
