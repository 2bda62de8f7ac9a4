// One batch's page, a drawer opened by "#batch/<area>/<job_id>".
import { api, clientLog } from "./api.js";
import { badge, statusBadge } from "./badges.js";
import { batchHash, taskPath } from "./batch_links.js";
import { bundleDownloadLink, uploadBatchLog } from "./bundles.js";
import { catMeta, loadCategories } from "./categories.js";
import { $, el, setMessage, fileNameParts } from "./dom.js";
import { previewResend } from "./resend.js";
import { accountName } from "./account_name.js";
import { stepLabel } from "./step_labels.js";

const FINISHED = ["done", "failed", "cancelled"];
function when(t) { return t ? t.replace("T", " ") : "立即"; }

const drawer = { area: null, jobId: null, resend: null };

function closeDrawer() {
  $("batch-drawer").hidden = true;
  drawer.area = drawer.jobId = null;
  if (location.hash.startsWith("#batch/")) history.replaceState(null, "", location.pathname + location.search);
}

export function openFromHash() {
  const m = /^#batch\/([^/]+)\/([^/]+)$/.exec(location.hash);
  if (!m) { if (!$("batch-drawer").hidden) closeDrawer(); return; }
  drawer.area = decodeURIComponent(m[1]);
  drawer.jobId = decodeURIComponent(m[2]);
  loadDetail();
}

function shotViewer(shot) {
  const box = $("detail-lightbox");
  $("detail-lightbox-img").src = shot.url;
  $("detail-lightbox-cap").textContent = `${stepLabel(shot.label)} · ${shot.label}`;
  box.hidden = false;
}

function settingsBlock(d) {
  const s = d.settings;
  const music = s.skip_music ? "不加音乐" : (s.music_name || "（未选择）");
  const rows = [
    ["账号", `${accountName(d.account_name, d.container_code)} #${d.container_code}`],
    ["创建时间", when(d.created_at)],
    ["音乐", music],
    ["内容检查", s.content_check ? "开启" : "关闭"],
    ["首条发布时间", when(s.first_scheduled_at)],
    ["商品 ID", s.product_ids.length ? s.product_ids.join("、") : "无"],
  ];
  return el("div", { class: "detail-settings" }, [
    el("dl", {}, rows.flatMap(([k, v]) => [el("dt", { text: k }), el("dd", { text: v })])),
    el("div", { class: "small muted", text: "文案" }),
    el("pre", { class: "detail-caption", text: s.caption || "" }),
  ]);
}

function videoRow(d, v) {
  const info = el("td", { class: "detail-info" });
  if (v.posted_url) info.appendChild(el("a", { href: v.posted_url, target: "_blank", rel: "noopener", text: "查看作品" }));
  if (v.status === "failed") {
    const m = catMeta(v.error_category);
    info.appendChild(el("div", { class: "detail-failure", "data-category": v.error_category }, [
      badge(m.label, m.color),
      m.hint ? el("span", { class: "small detail-hint", text: m.hint }) : null,
      v.error ? el("pre", { class: "detail-error", text: v.error }) : null,
    ]));
  }
  if (v.resent_to) {
    info.appendChild(el("div", { class: "small detail-resent" }, [
      "已重发到 ",
      el("a", { href: batchHash("incoming", v.resent_to.job_id), text: v.resent_to.job_id }),
      v.resent_to.filename ? `（${v.resent_to.filename}）` : "",
    ]));
  }
  if (v.screenshots.length) {
    info.appendChild(el("div", { class: "detail-shots" }, v.screenshots.map((s) => el("figure", { class: "detail-shot" }, [
      el("img", { src: s.url, alt: s.label, loading: "lazy", title: "点击查看大图", onclick: () => shotViewer(s) }),
      el("figcaption", { class: "small", text: stepLabel(s.label), title: s.label }),
    ]))));
  }
  return el("tr", { class: "detail-video", "data-status": v.status }, [
    el("td", { class: "mon-file" }, fileNameParts(v.filename)),
    el("td", {}, [statusBadge(v.status)]),
    el("td", { class: "small", text: String(v.attempts) }),
    el("td", { class: "small", text: when(v.scheduled_at) }),
    info,
  ]);
}

function actionsBlock(d) {
  const msg = el("div", { id: "detail-message", class: "message", role: "status", hidden: true });
  const path = taskPath(d.area, d.job_id);
  const buttons = [];
  if (d.cancellable) {
    buttons.push(el("button", { id: "detail-cancel", type: "button", text: "取消批次", onclick: async () => {
      if (!window.confirm(`确定取消批次 ${d.job_id} 吗？\n已发布的视频保持不变，其余视频将被取消。`)) return;
      clientLog("info", "detail_cancel_click", { job_id: d.job_id });
      try { await api("POST", path + "/cancel"); setMessage(msg, "已请求取消，当前视频结束后生效。", "success"); }
      catch (e) { setMessage(msg, "取消失败：" + e.message, "error"); }
      loadDetail();
    } }));
  } else if (d.cancel_requested && !FINISHED.includes(d.status)) {
    buttons.push(el("span", { class: "small muted", text: "取消中" }));
  }
  // The same download and upload as the progress view: progress while the bundle is built and
  // sent, an error answer shown as an error, a lapsed session signed in again in place.
  const show = (text, kind) => setMessage(msg, text, kind);
  const download = bundleDownloadLink(d, show, "button-like");
  download.id = "detail-download";
  buttons.push(download);
  const send = el("button", { id: "detail-upload", type: "button", text: "发送日志" });
  send.addEventListener("click", () => uploadBatchLog(d, send, show));
  buttons.push(send);
  if (FINISHED.includes(d.status) && d.resendable > 0) {
    buttons.push(el("button", { id: "detail-resend", type: "button", class: "primary", text: `重发未发布的视频（${d.resendable}）`,
      onclick: () => previewResend(d) }));
  }
  return [el("div", { class: "detail-actions" }, buttons), msg, el("div", { id: "detail-resend-box" })];
}

async function loadDetail() {
  const box = $("batch-drawer");
  const area = drawer.area, jobId = drawer.jobId;
  box.hidden = false;
  await loadCategories();
  let d;
  try { d = await api("GET", taskPath(area, jobId) + "/detail"); }
  catch (e) {
    // A batch linked from the calendar or a resend note may have finished and moved on since.
    if (e.status === 404 && area === "incoming") {
      history.replaceState(null, "", batchHash("done", jobId));
      drawer.area = "done";
      return loadDetail();
    }
    box.replaceChildren(el("div", { class: "drawer-inner" }, [
      el("div", { class: "row" }, [el("strong", { text: jobId }), el("span", { class: "spacer" }),
        el("button", { type: "button", class: "drawer-close", text: "关闭", onclick: closeDrawer })]),
      el("p", { class: "message error", text: "无法打开批次：" + e.message }),
    ]));
    return;
  }
  if (drawer.jobId !== jobId) return;  // another batch was opened meanwhile
  box.replaceChildren(el("div", { class: "drawer-inner", "data-job": d.job_id }, [
    el("div", { class: "row drawer-head" }, [
      el("strong", { text: accountName(d.account_name, d.container_code) }), statusBadge(d.status),
      el("span", { class: "muted small", text: d.job_id }), el("span", { class: "spacer" }),
      el("button", { type: "button", class: "drawer-close", text: "关闭", onclick: closeDrawer }),
    ]),
    d.error ? el("p", { class: "message error", text: d.error }) : null,
    settingsBlock(d),
    el("p", { class: "small muted detail-zone", text: "本页时间均为墨西哥城时间。" }),
    ...actionsBlock(d),
    el("table", { class: "mon-videos detail-videos" }, [
      el("thead", {}, [el("tr", {}, ["视频", "状态", "次数", "计划时间", "详情"].map((h) => el("th", { text: h })))]),
      el("tbody", {}, d.videos.map((v) => videoRow(d, v))),
    ]),
    el("div", { id: "detail-lightbox", class: "mon-lightbox", hidden: true, onclick: (e) => { if (e.target.id !== "detail-lightbox-img") e.currentTarget.hidden = true; } }, [
      el("div", { class: "mon-lightbox-inner" }, [
        el("div", { class: "row" }, [el("span", { id: "detail-lightbox-cap", class: "small" }), el("span", { class: "spacer" }),
          el("button", { type: "button", text: "关闭" })]),
        el("img", { id: "detail-lightbox-img", alt: "截图大图" }),
      ]),
    ]),
  ]));
}

export function setupBatchDrawer() {
  window.addEventListener("hashchange", openFromHash);
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || $("batch-drawer").hidden) return;
    const lb = $("detail-lightbox");
    if (lb && !lb.hidden) lb.hidden = true; else closeDrawer();
  });
}
