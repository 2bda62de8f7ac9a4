// A batch's log bundle (downloaded with progress, or sent to the log receiver) and the
// application log.
import { clientLog, postForResult } from "./api.js";
import { ApiError, detailText } from "./api_errors.js";
import { taskPath } from "./batch_links.js";
import { $, el, setMessage } from "./dom.js";
import { signInAgain } from "./sign_in_again.js";

// A batch's "下载日志包" link: fetched with progress instead of followed.
export function bundleDownloadLink(b, show, cls) {
  const url = taskPath(b.area, b.job_id) + "/log-bundle";
  return el("a", { class: cls, href: url, download: b.job_id + "_log.zip", text: "下载日志包",
    onclick: (e) => {
      e.preventDefault();
      clientLog("info", "log_bundle_download", { job_id: b.job_id });
      downloadWithProgress(url, b.job_id + "_log.zip", show);
    } });
}

export async function uploadBatchLog(b, button, show) {
  button.disabled = true;
  show("正在打包并发送日志…", "info");
  clientLog("info", "upload_log_click", { job_id: b.job_id });
  try {
    const res = await postForResult(taskPath(b.area, b.job_id) + "/upload-log");
    const saved = res.server_response && res.server_response.saved;
    show("日志已发送" + (saved ? "，服务器保存为 " + saved : ""), "success");
  } catch (e) {
    show(`发送失败（${e.status || "网络"}）：${e.message}`, "error");
  } finally {
    button.disabled = false;
  }
}

export async function uploadAppLog() {
  const button = $("mon-app-log");
  const msg = $("mon-app-log-msg");
  button.disabled = true;
  setMessage(msg, "正在打包应用日志（最近 24 小时）并发送…", "info");
  clientLog("info", "upload_app_log_click", {});
  try {
    const res = await postForResult("/api/upload-app-log");
    const saved = res.server_response && res.server_response.saved;
    setMessage(msg, `应用日志已发送：${res.batch_id}` + (saved ? `，服务器保存为 ${saved}` : ""), "success");
  } catch (e) {
    setMessage(msg, `发送失败（${e.status || "网络"}）：${e.message}`, "error");
  } finally {
    button.disabled = false;
  }
}

// Fetches the bundle while saying how much has arrived, then saves it under `filename`; an error
// answer is shown as the error it is instead of being saved.
async function downloadWithProgress(url, filename, show) {
  show("正在打包日志…", "info");
  try {
    let r = await fetch(url, { credentials: "same-origin" });
    if (r.status === 401 && (await signInAgain())) r = await fetch(url, { credentials: "same-origin" });
    if (!r.ok) {
      let payload = null;
      try { payload = await r.json(); } catch (e) { payload = null; }
      throw new ApiError(r.status, detailText(payload, r.status));
    }
    const total = Number(r.headers.get("Content-Length")) || 0;
    const parts = [];
    let received = 0;
    const reader = r.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      received += value.length;
      const mb = (received / 1048576).toFixed(1);
      show(total ? `正在下载日志包… ${mb} / ${(total / 1048576).toFixed(1)} MB` : `正在下载日志包… ${mb} MB`, "info");
    }
    const link = el("a", { href: URL.createObjectURL(new Blob(parts, { type: "application/zip" })), download: filename });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    show(`日志包已下载（${(received / 1048576).toFixed(1)} MB）`, "success");
  } catch (e) {
    show(`下载失败（${e.status || "网络"}）：${e.message}`, "error");
  }
}
