// The banner that says why nothing is being published.
import { $ } from "./dom.js";

// One line saying why nothing is being published and what to do, or nothing when all is well.
function healthProblem(h) {
  if (!h) return null;
  if (h.session && h.session.required && !h.session.valid)
    return "登录已失效，发布已暂停：请重新登录（右上角退出后再登录），登录后自动继续。";
  if (h.hubstudio && !h.hubstudio.reachable)
    return "无法连接 HubStudio，批次保持排队：请打开 HubStudio 并确认已登录，恢复后自动继续。" +
      (h.hubstudio.error ? "（" + h.hubstudio.error + "）" : "");
  if (h.records && !h.records.writable) {
    const free = h.records.free_mb === null || h.records.free_mb === undefined
      ? "剩余空间未知" : "剩余 " + h.records.free_mb + " MB";
    const batch = h.records.batch ? "批次 " + h.records.batch + " 的" : "批次";
    if (h.records.disk_full)
      return "磁盘空间不足，发布已暂停：" + free + "，" + batch + "记录暂存内存，请清理磁盘，恢复后自动写入并继续。";
    return batch + "记录无法写入，发布已暂停（" + h.records.error + "）：恢复后自动继续。";
  }
  if (h.worker && h.worker.embedded && !h.worker.running)
    return "发布程序未在运行" + (h.worker.reason ? "（" + h.worker.reason + "）" : "") + "：请重新启动 Zentrel。";
  return null;
}

export function showHealth(h) {
  const banner = $("health-banner");
  if (!banner) return;
  const problem = healthProblem(h);
  banner.hidden = !problem;
  if (!problem) return;
  const last = h.last_error ? `　最近错误 ${(h.last_error.at || "").replace("T", " ")}：${h.last_error.message}` : "";
  banner.textContent = problem + last;
}
