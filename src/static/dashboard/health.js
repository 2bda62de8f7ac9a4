// The banner that says why nothing is being published, and HubStudio's pill in the header: both
// read the health the progress views poll, so they never disagree.
import { $, el } from "./dom.js";
import { showHubPill } from "./header.js";

// What is wrong and what to do, in the operator's words, or nothing when all is well. The raw
// error goes behind the banner's 详情.
function healthProblem(h) {
  if (!h) return null;
  if (h.session && h.session.required && !h.session.valid)
    return { text: "登录已失效，发布已暂停：请重新登录（右上角退出后再登录），登录后自动继续。" };
  if (h.hubstudio && !h.hubstudio.reachable)
    return { text: "无法连接 HubStudio，批次保持排队：请打开 HubStudio 并确认已登录，恢复后自动继续。",
      raw: h.hubstudio.error };
  if (h.records && !h.records.writable) {
    const free = h.records.free_mb === null || h.records.free_mb === undefined
      ? "剩余空间未知" : "剩余 " + h.records.free_mb + " MB";
    const batch = h.records.batch ? "批次 " + h.records.batch + " 的" : "批次";
    if (h.records.disk_full)
      return { text: "磁盘空间不足，发布已暂停：" + free + "，" + batch + "记录暂存内存，请清理磁盘，恢复后自动写入并继续。",
        raw: h.records.error };
    return { text: batch + "记录无法写入，发布已暂停：请检查该文件夹的权限和磁盘，恢复后自动继续。", raw: h.records.error };
  }
  if (h.worker && h.worker.embedded && !h.worker.running)
    return { text: "发布程序未在运行：请重新启动 Zentrel。", raw: h.worker.reason };
  return null;
}

// Whether the health speaks for HubStudio: only a worker of this program checks it.
function knowsHub(h) {
  return !!(h && h.worker && h.worker.embedded && h.worker.running && h.hubstudio);
}

export function showHealth(h) {
  if (knowsHub(h)) showHubPill(h.hubstudio.reachable, h.hubstudio.error);
  const banner = $("health-banner");
  if (!banner) return;
  const problem = healthProblem(h);
  banner.hidden = !problem;
  if (!problem) {
    banner.replaceChildren();
    return;
  }
  const details = [];
  if (problem.raw) details.push(el("div", { class: "health-raw", text: problem.raw }));
  if (h.last_error && h.last_error.message !== problem.raw)
    details.push(el("div", { class: "health-raw", text: `最近错误（${(h.last_error.at || "").replace("T", " ")}，本机时间）：${h.last_error.message}` }));
  // Kept open across refreshes once the operator opened it.
  const wasOpen = !!banner.querySelector("details[open]");
  banner.replaceChildren(
    el("span", { class: "health-text", text: problem.text }),
    details.length ? el("details", { class: "health-details", open: wasOpen }, [el("summary", { text: "详情" }), ...details]) : null,
  );
}
