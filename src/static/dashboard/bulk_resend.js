// Sending again, for several accounts at once, the failed and unsent videos a retry can mend. Every
// batch is checked the way a batch's own resend checks it; the operator sees in one dialog how many
// videos would go and how many stay and why, and nothing moves before the confirmation. Videos whose
// outcome is unknown or whose failure comes back on a retry are never sent from here: each needs the
// operator's look on its batch's page.
import { accountName } from "./account_name.js";
import { api, clientLog } from "./api.js";
import { batchHash, taskPath } from "./batch_links.js";
import { loadCalendar } from "./calendar.js";
import { dateTimeField, setDateTimeDisabled } from "./date_time_field.js";
import { el } from "./dom.js";
import { defaultFirstAt } from "./mexico_time.js";

const FINISHED = new Set(["done", "failed", "cancelled"]);
// Why a video stays, in the order the operator is told.
const HELD = [["not_retryable", "重试无用"], ["unknown", "结果未知"], ["posted", "已发布过"], ["gone", "文件已不在"]];
// Checks in flight at once: each may hash the batch's files on the server, which shares its
// machine with the uploads.
const CHECKS_AT_ONCE = 3;

// The finished batches of the chosen accounts that still hold failed or unsent videos not sent
// again already, each with its account's name.
export function batchesToCheck(listing, codes) {
  const chosen = new Set(codes.map(Number));
  const out = [];
  for (const a of listing.accounts || []) {
    if (!chosen.has(Number(a.container_code))) continue;
    const name = accountName(a.account_name, a.container_code);
    for (const b of a.batches || []) {
      if (FINISHED.has(b.status) && (b.failed || 0) + (b.unsent || 0) > (b.resent || 0))
        out.push({ area: b.area, job_id: b.job_id, code: Number(a.container_code), name });
    }
  }
  return out;
}

// Every batch's resend preview, a few at a time, in the order given.
async function checkAll(batches, progress, signal) {
  const results = new Array(batches.length);
  let next = 0;
  let finished = 0;
  const worker = async () => {
    while (next < batches.length && !signal.aborted) {
      const i = next++;
      const b = batches[i];
      try { results[i] = { batch: b, plan: await api("GET", taskPath(b.area, b.job_id) + "/resend", undefined, { signal }) }; }
      catch (e) { results[i] = { batch: b, error: e.message }; }
      progress(++finished);
    }
  };
  await Promise.all(Array.from({ length: Math.min(CHECKS_AT_ONCE, batches.length) }, worker));
  return results;
}

const sum = (list, f) => list.reduce((n, x) => n + f(x), 0);
// replaceChildren writes a null as the text "null"; absent parts are left out instead.
const present = (...nodes) => nodes.filter(Boolean);

// "重试无用 2 · 结果未知 1" for the states that hold any video.
function heldText(counts) {
  return HELD.filter(([k]) => counts[k]).map(([k, label]) => `${label} ${counts[k]}`).join(" · ");
}

let openDialog = null;

// Opens the dialog for the accounts `codes`; `onSent(codes)` is told the accounts that need
// nothing more from this dialog (all their batches sent or nothing to send) once it has sent.
export async function bulkResend(codes, onSent) {
  if (openDialog || !codes.length) return;
  const status = el("p", { class: "muted small bulk-status", role: "status" });
  const body = el("div", { class: "bulk-body" });
  const buttons = el("div", { class: "row bulk-buttons" });
  const dialog = el("dialog", { id: "bulk-resend", class: "bulk-resend" },
    [el("h3", { text: "重发所选账号的失败视频" }), status, body, buttons]);
  const stop = new AbortController();
  let sending = false;
  const close = () => {
    if (sending) return;
    stop.abort();
    dialog.close();
    dialog.remove();
    openDialog = null;
  };
  // Escape closes it, except while batches are being made: the operator then waits for the report.
  dialog.addEventListener("cancel", (e) => { e.preventDefault(); if (!sending) close(); });
  const closeButton = el("button", { id: "bulk-resend-close", type: "button", text: "取消", onclick: close });
  buttons.replaceChildren(closeButton);
  document.body.appendChild(dialog);
  openDialog = dialog;
  dialog.showModal();

  status.textContent = "正在读取所选账号的批次…";
  let listing;
  try { listing = await api("GET", "/api/by-account", undefined, { signal: stop.signal }); }
  catch (e) {
    if (!stop.signal.aborted) status.replaceChildren(el("span", { class: "mon-error", text: "无法读取批次：" + e.message }));
    return;
  }
  const batches = batchesToCheck(listing, codes);
  if (!batches.length) {
    status.textContent = "所选账号没有需要重发的已结束批次。";
    closeButton.textContent = "关闭";
    return;
  }
  const plans = await checkAll(batches, (k) => { status.textContent = `正在核对发布记录：${k} / ${batches.length} 个批次…`; }, stop.signal);
  if (stop.signal.aborted) return;
  showPlan({ plans, codes, status, body, buttons, closeButton, close, onSent, setSending: (on) => { sending = on; } });
}

function showPlan({ plans, codes, status, body, buttons, closeButton, close, onSent, setSending }) {
  const checked = plans.filter((r) => r.plan);
  const unchecked = plans.filter((r) => r.error);
  const toSend = checked.filter((r) => r.plan.counts.ready > 0);
  const videos = sum(toSend, (r) => r.plan.counts.ready);
  const held = Object.fromEntries(HELD.map(([k]) => [k, sum(checked, (r) => r.plan.counts[k] || 0)]));
  const heldTotal = sum(HELD, ([k]) => held[k]);
  const accounts = new Set(toSend.map((r) => r.batch.code)).size;

  status.textContent = `已核对 ${checked.length} 个批次。`;
  const firstAtField = dateTimeField("bulk-resend-first-at", defaultFirstAt());
  const firstAt = firstAtField.querySelector("#bulk-resend-first-at");
  const mode = (v, checkedNow) => el("input", { type: "radio", name: "bulk-resend-mode", value: v, checked: checkedNow });
  const modes = el("div", { class: "row" }, [
    el("label", { class: "check" }, [mode("now", false), " 立即发布"]),
    el("label", { class: "check" }, [mode("schedule", true), " 定时发布，首条时间（墨西哥城）"]), firstAtField,
  ]);
  const chosenMode = () => modes.querySelector('input[name="bulk-resend-mode"]:checked').value;
  const confirm = el("button", { id: "bulk-resend-confirm", type: "button", class: "primary", text: `确认重发 ${videos} 个视频` });
  const sync = () => {
    const now = chosenMode() === "now";
    setDateTimeDisabled("bulk-resend-first-at", now);
    confirm.disabled = videos === 0 || (!now && !firstAt.value);
  };
  modes.addEventListener("change", sync);
  firstAt.addEventListener("input", sync);

  const perBatch = (r) => el("li", { "data-job": r.batch.job_id }, [
    `${r.batch.name} · `,
    el("a", { href: batchHash(r.batch.area, r.batch.job_id), text: r.batch.job_id, onclick: close }),
    r.plan ? ` · 可以重发 ${r.plan.counts.ready}` + (heldText(r.plan.counts) ? ` · 不重发：${heldText(r.plan.counts)}` : "")
      : el("span", { class: "mon-error", text: " · 无法核对：" + r.error }),
  ]);
  body.replaceChildren(...present(
    el("p", { id: "bulk-resend-summary", text: videos
      ? `将重发 ${videos} 个视频，来自 ${accounts} 个账号的 ${toSend.length} 个批次；同一账号、同样的文案、音乐和内容检查。`
      : "所选账号的批次里没有可以直接重发的视频。" }),
    heldTotal ? el("p", { id: "bulk-resend-held", class: "small", text:
      `不重发 ${heldTotal} 个视频（${heldText(held)}），留在原批次里。结果未知或重试无用的视频，请在各批次的页面里确认后再重发。` }) : null,
    unchecked.length ? el("p", { class: "message warn", text: `${unchecked.length} 个批次无法核对，不会重发（见下面的列表）。` }) : null,
    el("details", { class: "bulk-list small" }, [el("summary", { text: `各批次（${plans.length}）` }),
      el("ul", {}, plans.map(perBatch))]),
    videos ? modes : null,
  ));
  sync();
  if (!videos) {
    closeButton.textContent = "关闭";
    return;
  }
  buttons.replaceChildren(confirm, closeButton);

  confirm.addEventListener("click", async () => {
    const publishMode = chosenMode();
    const firstTime = publishMode === "now" ? null : firstAt.value;
    setSending(true);
    confirm.disabled = closeButton.disabled = true;
    for (const input of modes.querySelectorAll("input")) input.disabled = true;
    clientLog("info", "bulk_resend_click", { batches: toSend.length, videos, held: heldTotal, publish_mode: publishMode });
    const created = [];
    const refused = [];
    let notTried = [];
    for (let i = 0; i < toSend.length; i++) {
      const b = toSend[i].batch;
      status.textContent = `正在创建重发批次：${i + 1} / ${toSend.length}…`;
      try {
        const r = await api("POST", taskPath(b.area, b.job_id) + "/resend", {
          publish_mode: publishMode, first_schedule_at: firstTime, include_unknown: false, include_not_retryable: false,
        });
        created.push({ batch: b, job_id: r.job_id, moved: r.moved.length });
      } catch (e) {
        refused.push({ batch: b, reason: e.message });
        // A refused request (a first time too soon, say) is refused for every batch alike.
        if (e.status === 400) { notTried = toSend.slice(i + 1).map((r) => r.batch); break; }
      }
    }
    setSending(false);
    status.textContent = "";
    showReport({ body, created, refused, notTried, held, heldTotal, close });
    buttons.replaceChildren(closeButton);
    closeButton.textContent = "关闭";
    closeButton.disabled = false;
    document.dispatchEvent(new CustomEvent("zentrel:batches-changed"));
    loadCalendar();
    const waiting = new Set([...refused, ...notTried.map((batch) => ({ batch }))].map((r) => r.batch.code));
    onSent(codes.filter((c) => !waiting.has(Number(c))));
  });
}

function showReport({ body, created, refused, notTried, held, heldTotal, close }) {
  const moved = sum(created, (c) => c.moved);
  body.replaceChildren(...present(
    el("div", { id: "bulk-resend-report", class: "message " + (refused.length ? "warn" : "success") }, [
      `已创建 ${created.length} 个重发批次，共 ${moved} 个视频。`,
      heldTotal ? `\n不重发 ${heldTotal} 个视频（${heldText(held)}），留在原批次里。` : "",
    ]),
    created.length ? el("ul", { class: "bulk-list small" }, created.map((c) => el("li", { "data-job": c.batch.job_id }, [
      `${c.batch.name} · ${c.batch.job_id} → `,
      el("a", { class: "bulk-new-batch", href: batchHash("incoming", c.job_id), text: c.job_id, onclick: close }),
      `（${c.moved} 个视频）`,
    ]))) : null,
    refused.length ? el("div", { id: "bulk-resend-refused", class: "message error" }, [
      `${refused.length} 个批次没有重发：`,
      el("ul", { class: "small" }, refused.map((r) => el("li", { "data-job": r.batch.job_id, text: `${r.batch.name} · ${r.batch.job_id}：${r.reason}` }))),
      notTried.length ? `其余 ${notTried.length} 个批次没有发送；这些账号仍然勾选着，改好后可以再试。` : "",
    ]) : null,
  ));
}
