// Sending the chosen videos as a new batch.
import { api, clientLog } from "./api.js";
import { $, setMessage } from "./dom.js";
import { shownPath } from "./home_path.js";
import { currentAccount, selectedItems, state } from "./page.js";
import { scan } from "./scan.js";
import { publishMode } from "./schedule.js";

let submitting = false;

async function submit() {
  const msg = $("submit-message");
  clientLog("info", "submit_click_entered", { selected: state.selected.size, mode: publishMode() });
  if (submitting) return;
  const account = currentAccount();
  if (!account) {
    clientLog("warn", "submit_no_account", {});
    setMessage(msg, "请先选择账号", "error");
    return;
  }
  const chosen = selectedItems();
  if (!chosen.length) {
    clientLog("warn", "submit_no_items", {});
    setMessage(msg, "请先扫描并勾选要发布的视频", "error");
    return;
  }
  const mode = publishMode();
  const firstAt = $("first-at").value;
  if (mode === "schedule" && !firstAt) {
    clientLog("warn", "submit_no_first_time", {});
    setMessage(msg, "请选择首条发布时间，或改为立即发布", "error");
    return;
  }
  // The batch folder is made beside the folder the videos came from: the subfolder when every
  // chosen video lies in one, the scanned folder otherwise.
  const groups = new Set(chosen.map((c) => c.group));
  const root = state.scan.root;
  const only = groups.size === 1 ? [...groups][0] : ".";
  const sourceRoot = only === "." ? root : root.replace(/\/$/, "") + "/" + only;
  const music = $("music-select").value;
  const payload = {
    container_code: account.container_code,
    account_name: account.name,
    items: chosen.map((c) => ({ path: c.item.path })),
    caption: $("caption-input").value.trim() ? $("caption-input").value : null,
    source_root: sourceRoot,
    first_schedule_at: mode === "schedule" ? firstAt : null,
    music: music.startsWith("m:") ? music.slice(2) : null,
    skip_music: music === "__skip__",
    content_check: $("content-check").checked,
    publish_mode: mode,
    ignore_spacing: $("ignore-spacing").checked,
  };
  submitting = true;
  $("submit-btn").disabled = true;
  setMessage(msg, "正在提交…", "info");
  clientLog("info", "submit_post_fired", { container_code: account.container_code, count: chosen.length, mode });
  try {
    let res;
    try {
      res = await api("POST", "/api/submit", payload);
    } catch (e) {
      // 409: some of the videos were already posted on this account; the operator may send them anyway.
      if (e.status !== 409) throw e;
      setMessage(msg, e.message, "error");
      if (!window.confirm(e.message + "\n\n仍然发布这些视频吗？")) return;
      payload.allow_repeat = true;
      res = await api("POST", "/api/submit", payload);
    }
    clientLog("info", "submit_post_ok", { job_id: res.job_id });
    // What the submission knew of the content and sent anyway (a copy within it, an unknown
    // outcome, a repeat the operator allowed) stays in view with the batch it went into.
    const warned = (res.warnings || []).map((w) => `\n注意：${w.filename}：${w.message}`).join("");
    setMessage(msg, `提交成功：批次 ${res.job_id}（${chosen.length} 个视频）已进入队列\n${shownPath(res.path)}${warned}`, "success");
    // The videos have moved into the batch folder: scan again so they cannot be sent twice.
    await scan();
  } catch (e) {
    clientLog("error", "submit_post_error", { status: e.status || 0, detail: e.message });
    setMessage(msg, "提交失败：" + e.message, "error");
  } finally {
    submitting = false;
    $("submit-btn").disabled = false;
  }
}

export function setupSubmit() {
  $("submit-btn").addEventListener("click", submit);
}
