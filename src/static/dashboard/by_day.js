// Progress by day: each day's batches with their videos, failures, screenshots and actions.
import { api, clientLog } from "./api.js";
import { badge, statusBadge } from "./badges.js";
import { batchHash, taskPath } from "./batch_links.js";
import { bundleDownloadLink, uploadBatchLog } from "./bundles.js";
import { catMeta, categoryChips } from "./categories.js";
import { $, el, setMessage, fileNameParts } from "./dom.js";
import { updateInPlace } from "./in_place.js";
import { jobKey, mon } from "./monitoring_state.js";
import { accountName } from "./account_name.js";

function renderVideo(b, v, idx) {
  const key = jobKey(b) + "#" + idx;
  const cells = [
    el("td", { class: "mon-file", title: v.product_id ? "商品 ID " + v.product_id : null }, fileNameParts(v.filename)),
    el("td", {}, [statusBadge(v.status)]),
    el("td", { class: "small", text: String(v.attempts || 0) }),
    el("td", { class: "small", text: v.scheduled_at ? v.scheduled_at.replace("T", " ") : "立即" }),
  ];
  const detail = el("td", { class: "mon-video-detail" });
  if (v.posted_url) detail.appendChild(el("a", { href: v.posted_url, target: "_blank", rel: "noopener", text: "查看作品" }));
  if (v.note) detail.appendChild(el("div", { class: "mon-video-note small", text: "⚠ " + v.note }));
  if (v.status === "failed") {
    const m = catMeta(v.error_category);
    const box = el("div", { class: "mon-failure", "data-category": v.error_category }, [
      badge(m.label, m.color),
      m.hint ? el("span", { class: "mon-advice small", text: m.hint }) : null,
    ]);
    if (v.error) {
      const raw = el("pre", { class: "mon-raw", text: v.error });
      raw.hidden = !mon.rawShown.has(key);
      const toggle = el("button", {
        type: "button", class: "link small mon-raw-toggle", text: raw.hidden ? "查看原始错误" : "隐藏原始错误",
        onclick: () => {
          raw.hidden = !raw.hidden;
          if (raw.hidden) mon.rawShown.delete(key); else mon.rawShown.add(key);
          toggle.textContent = raw.hidden ? "查看原始错误" : "隐藏原始错误";
        },
      });
      box.appendChild(toggle);
      box.appendChild(raw);
    }
    if (v.screenshot_url) {
      box.appendChild(el("img", {
        class: "mon-thumb", src: v.screenshot_url, alt: "失败截图", loading: "lazy", title: "点击查看大图",
        onclick: () => openShot(v.screenshot_url, v.filename),
      }));
    }
    detail.appendChild(box);
  }
  cells.push(detail);
  return el("tr", { class: "mon-video mon-video-" + v.status, "data-key": key }, cells);
}

function bundleActions(b) {
  const key = jobKey(b);
  const msg = el("div", { class: "message", role: "status" });
  const last = mon.messages.get(key);
  setMessage(msg, last ? last.text : "", last ? last.kind : "info");
  const show = (text, kind) => { mon.messages.set(key, { text, kind }); setMessage(msg, text, kind); };
  const actions = [el("a", { class: "button-like mon-open-detail", href: batchHash(b.area, b.job_id), text: "批次详情" })];
  if (b.status === "pending" || b.status === "running") {
    actions.push(b.cancel_requested
      ? el("button", { type: "button", class: "mon-cancel", text: "取消中", disabled: true, title: "当前视频结束后生效" })
      : el("button", { type: "button", class: "mon-cancel", text: "取消批次", onclick: () => cancelBatch(b, show) }));
  }
  actions.push(bundleDownloadLink(b, show, "button-like mon-download"));
  const send = el("button", { type: "button", class: "mon-upload", text: "发送日志" });
  send.addEventListener("click", () => uploadBatchLog(b, send, show));
  actions.push(send);
  return [el("div", { class: "mon-actions" }, actions), msg];
}

// The day listing last drawn: a day or batch opened later is filled from it. Closed ones hold only
// their summary line, so months of history stay a few thousand elements.
let shown = null;

// Batches of a day drawn at first (today's group is open as the page opens), and how many more
// each "显示更多" draws.
const DAY_FIRST = 20;
const DAY_MORE = 50;
const dayLimit = (date) => mon.dayLimits.get(date) || DAY_FIRST;

// The day's batches up to its limit, then the button that draws more. The button's listener reads
// the day from its node (a reused node keeps the listener of the drawing that made it).
function dayBatches(g) {
  const limit = dayLimit(g.date);
  const nodes = g.batches.slice(0, limit).map(renderBatch);
  const left = g.batches.length - limit;
  if (left > 0) {
    nodes.push(el("button", { type: "button", class: "mon-day-more small", "data-key": "more:" + g.date + ":" + limit,
      text: `显示更多（还有 ${left} 个批次）`, onclick: (e) => {
        const details = e.target.closest(".mon-day");
        const date = details.dataset.date;
        const drawn = dayLimit(date);
        mon.dayLimits.set(date, drawn + DAY_MORE);
        e.target.remove();
        const day = shown && shown.dates.find((d) => d.date === date);
        if (day) for (const n of dayBatches(day).slice(drawn)) details.appendChild(n);
      } }));
  }
  return nodes;
}

function batchContents(b) {
  const rows = b.videos.map((v, i) => renderVideo(b, v, i));
  return [
    el("table", { class: "mon-videos" }, [
      el("thead", {}, [el("tr", {}, ["视频", "状态", "次数", "计划时间", "详情"].map((h) => el("th", { text: h })))]),
      el("tbody", {}, rows.length ? rows : [el("tr", {}, [el("td", { colspan: "5", class: "muted", text: "没有视频" })])]),
    ]),
    ...bundleActions(b),
  ];
}

// Fills an opened batch or day from the listing last drawn (its listeners outlive a refresh that
// keeps the node, so they look the data up instead of holding their own copy).
function fillBatch(details, key) {
  if (details.querySelector(":scope > table")) return;
  for (const g of shown ? shown.dates : [])
    for (const b of g.batches || []) if (jobKey(b) === key) { for (const n of batchContents(b)) details.appendChild(n); return; }
}
function fillDay(details, date) {
  if (details.querySelector(":scope > .mon-batch, :scope > .mon-day-loading")) return;
  const g = shown && shown.dates.find((d) => d.date === date);
  if (!g) return;
  for (const n of dayContents(g)) details.appendChild(n);
  // A day of 全部 is fetched when it is opened.
  if (!g.batches) document.dispatchEvent(new CustomEvent("zentrel:day-opened"));
}

// A day's batches, or while they are being fetched a line that says so.
function dayContents(g) {
  if (!g.batches) return [el("p", { class: "muted small mon-day-loading", text: "正在读取这一天的批次…" })];
  return dayBatches(g);
}

// A stopped batch's videos it never tried are "未发布": only a resend sends them.
function countsText(t) {
  return `完成 ${t.done || 0} · 失败 ${t.failed || 0} · 运行 ${t.running || 0} · 排队 ${t.pending || 0}` +
    (t.unsent ? ` · 未发布 ${t.unsent}` : "") + (t.cancelled ? ` · 取消 ${t.cancelled}` : "");
}

function renderBatch(b) {
  const key = jobKey(b);
  const t = b.totals || {};
  const details = el("details", { class: "mon-batch", "data-job": b.job_id });
  details.open = mon.open.has(key);
  details.addEventListener("toggle", () => {
    if (details.open) { mon.open.add(key); fillBatch(details, key); } else mon.open.delete(key);
  });
  const counts = countsText(t);
  details.appendChild(el("summary", {}, [
    // The day listing writes the code in place of an empty name.
    el("strong", { text: accountName(b.account_name === String(b.container_code) ? "" : b.account_name, b.container_code) }),
    statusBadge(b.status),
    el("span", { class: "muted small", text: (b.created_at || "").replace("T", " ") }),
    el("span", { class: "small", text: counts }),
    categoryChips(b.fail_categories),
    el("span", { class: "muted small mon-jobid", text: b.job_id }),
  ]));
  if (details.open) for (const n of batchContents(b)) details.appendChild(n);
  return details;
}

// Today's group opens by itself in the views of one day; in 全部, a list of days, none does.
export function openByDefault(date, today) {
  return date === today && mon.scope !== "all";
}

// Days listed at first (months of history are as many lines), and how many more each asking adds.
const DAYS_FIRST = 14;
const DAYS_MORE = 30;

export function renderDays(data) {
  shown = data;
  const wrap = el("div", { class: "mon-days" });
  if (!data.dates.length) wrap.appendChild(el("p", { class: "muted", text: "所选范围内没有批次。" }));
  const limit = mon.dayListLimit || DAYS_FIRST;
  for (const g of data.dates.slice(0, limit)) {
    const key = "day:" + g.date;
    const isToday = g.date === data.today;
    const details = el("details", { class: "mon-day", "data-date": g.date });
    details.open = openByDefault(g.date, data.today) ? !mon.closed.has(key) : mon.open.has(key);
    // A redraw for another scope opens or closes a kept node too (today's group): only a change from
    // what was drawn is the operator's, and remembered.
    details.dataset.drawnOpen = details.open ? "1" : "0";
    details.addEventListener("toggle", () => {
      if (details.open) fillDay(details, g.date);
      const now = details.open ? "1" : "0";
      if (now === details.dataset.drawnOpen) return;
      details.dataset.drawnOpen = now;
      if (details.open) { mon.open.add(key); mon.closed.delete(key); }
      else { mon.open.delete(key); mon.closed.add(key); }
    });
    const t = g.totals || {};
    const label = g.date === "unknown" ? "日期未知" : g.date + (isToday ? "（今天）" : "");
    details.appendChild(el("summary", {}, [
      el("strong", { text: label }),
      el("span", { class: "small", text: `批次 ${g.batches ? g.batches.length : g.batches_total} · ${countsText(t)}` }),
      categoryChips(g.fail_categories),
    ]));
    if (details.open) for (const n of dayContents(g)) details.appendChild(n);
    wrap.appendChild(details);
  }
  if (data.dates.length > limit) {
    wrap.appendChild(el("button", { type: "button", class: "mon-days-more small", "data-key": "days-more:" + limit,
      text: `显示更早的日期（还有 ${data.dates.length - limit} 天）`, onclick: () => {
        mon.dayListLimit = (mon.dayListLimit || DAYS_FIRST) + DAYS_MORE;
        if (shown) updateInPlace($("mon-days"), renderDays(shown));
      } }));
  }
  return wrap;
}

async function cancelBatch(b, show) {
  if (!window.confirm(`确定取消批次 ${b.job_id} 吗？\n已发布的视频保持不变，其余视频将被取消。`)) return;
  clientLog("info", "cancel_click", { job_id: b.job_id });
  try {
    await api("POST", taskPath(b.area, b.job_id) + "/cancel");
    show("已请求取消，当前视频结束后生效。", "success");
  } catch (e) {
    show("取消失败：" + e.message, "error");
  }
  document.dispatchEvent(new CustomEvent("zentrel:batches-changed"));
}

function openShot(url, name) {
  const box = $("mon-lightbox");
  $("mon-lightbox-img").src = url;
  $("mon-lightbox-cap").textContent = name || "";
  $("mon-lightbox-open").href = url;
  box.hidden = false;
}
