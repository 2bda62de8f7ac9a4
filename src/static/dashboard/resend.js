// Sending a finished batch's failed videos again, after checking what was posted.
import { api, clientLog } from "./api.js";
import { badge } from "./badges.js";
import { batchHash, taskPath } from "./batch_links.js";
import { loadCalendar } from "./calendar.js";
import { $, el, setMessage, fileNameParts } from "./dom.js";
import { dateTimeField } from "./date_time_field.js";
import { defaultFirstAt } from "./mexico_time.js";
import { refreshMonitoring } from "./monitoring.js";

const RESEND_STATE = {
  ready: ["可以重发", "green"], unknown: ["结果未知", "yellow"], not_retryable: ["重试无用", "orange"],
  posted: ["已发布过，不会重发", "red"], gone: ["文件已不在", "gray"],
};

export async function previewResend(d) {
  const box = $("detail-resend-box");
  box.replaceChildren(el("p", { class: "muted small", text: "正在核对发布记录…" }));
  let plan;
  try { plan = await api("GET", taskPath(d.area, d.job_id) + "/resend"); }
  catch (e) { box.replaceChildren(el("p", { class: "message error", text: "无法核对：" + e.message })); return; }
  const c = plan.counts;
  const unknownBox = el("input", { id: "resend-unknown", type: "checkbox" });
  const notRetryableBox = el("input", { id: "resend-not-retryable", type: "checkbox" });
  const firstAtField = dateTimeField("resend-first-at", defaultFirstAt());
  const firstAt = firstAtField.querySelector("#resend-first-at");
  const mode = (v, checked) => el("input", { type: "radio", name: "resend-mode", value: v, checked });
  const msg = el("div", { class: "message", role: "status", hidden: true });
  const go = el("button", { id: "resend-confirm", type: "button", class: "primary", text: "创建重发批次" });
  const sync = () => {
    go.disabled = c.ready + (unknownBox.checked ? c.unknown : 0) + (notRetryableBox.checked ? c.not_retryable : 0) === 0;
  };
  unknownBox.addEventListener("change", sync);
  notRetryableBox.addEventListener("change", sync);
  sync();
  go.addEventListener("click", async () => {
    const publishMode = box.querySelector('input[name="resend-mode"]:checked').value;
    go.disabled = true;
    clientLog("info", "resend_click", { job_id: d.job_id, include_unknown: unknownBox.checked,
      include_not_retryable: notRetryableBox.checked });
    try {
      const r = await api("POST", taskPath(d.area, d.job_id) + "/resend", {
        publish_mode: publishMode, first_schedule_at: publishMode === "now" ? null : firstAt.value, include_unknown: unknownBox.checked,
        include_not_retryable: notRetryableBox.checked,
      });
      msg.hidden = false;
      msg.className = "message success";
      msg.replaceChildren(`已创建新批次（${r.moved.length} 个视频）：`, el("a", { id: "resend-new-batch", href: batchHash("incoming", r.job_id), text: r.job_id }));
      refreshMonitoring();
      loadCalendar();
    } catch (e) {
      setMessage(msg, "重发失败：" + e.message, "error");
      go.disabled = false;
    }
  });
  box.replaceChildren(el("div", { class: "detail-resend" }, [
    el("div", { class: "small", text: `同一账号、同样的文案、音乐和内容检查。可以重发 ${c.ready} 个 · 结果未知 ${c.unknown} 个 · 重试无用 ${c.not_retryable} 个 · 已发布过 ${c.posted} 个 · 文件已不在 ${c.gone} 个` }),
    el("ul", { class: "detail-resend-list" }, plan.videos.map((v) => el("li", { "data-state": v.state }, [
      el("span", { class: "mon-file" }, fileNameParts(v.filename)), badge(...RESEND_STATE[v.state]),
      v.note ? el("span", { class: "small muted", text: v.note }) : null,
    ]))),
    c.unknown ? el("label", { class: "check" }, [unknownBox, ` 也重发结果未知的 ${c.unknown} 个视频（我已在 TikTok 上确认它们没有发出）`]) : null,
    c.not_retryable ? el("label", { class: "check" }, [notRetryableBox, ` 也重发重试无用的 ${c.not_retryable} 个视频（我已按提示处理了原因）`]) : null,
    el("div", { class: "row" }, [
      el("label", { class: "check" }, [mode("now", false), " 立即发布"]),
      el("label", { class: "check" }, [mode("schedule", true), " 定时发布，首条时间（墨西哥城）"]), firstAtField,
    ]),
    el("div", { class: "row" }, [go]),
    msg,
  ]));
}
