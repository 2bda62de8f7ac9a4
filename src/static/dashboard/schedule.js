// The publish mode, the first time (which follows the clock until set) and the preview of the
// planned times.
import { api } from "./api.js";
import { setDateTimeDisabled } from "./date_time_field.js";
import { $, el } from "./dom.js";
import { defaultFirstAt, mxLocalString } from "./mexico_time.js";
import { currentAccount, selectedItems } from "./page.js";

// Until the operator sets a first time, the proposed one moves with the clock, so a tab left
// open for hours never proposes a time that has become too near.
export function followClockWithFirstAt() {
  const input = $("first-at");
  let proposed = input.value;
  const stopFollowing = () => { if (input.value !== proposed) clearInterval(timer); };
  input.addEventListener("input", stopFollowing);
  input.addEventListener("change", stopFollowing);
  const timer = setInterval(() => {
    if (input.value !== proposed) { clearInterval(timer); return; }
    const next = defaultFirstAt();
    if (next === proposed) return;
    input.value = proposed = next;
    input.dispatchEvent(new Event("change"));
  }, 15000);
}

export function showMxNow() {
  $("mx-now").textContent = "墨西哥城现在 " + mxLocalString(new Date()).replace("T", " ");
}

export function publishMode() {
  const r = document.querySelector('input[name="publish-mode"]:checked');
  return r ? r.value : "schedule";
}

export function syncModeFields() {
  $("first-at-field").classList.toggle("disabled", publishMode() === "now");
  setDateTimeDisabled("first-at", publishMode() === "now");
  schedulePreview();
}

let previewTimer = null;
export function schedulePreview() {
  clearTimeout(previewTimer);
  previewTimer = setTimeout(runPreview, 250);
}

async function runPreview() {
  const box = $("schedule-preview");
  const count = selectedItems().length;
  if (publishMode() === "now") { box.textContent = count ? `提交后 ${count} 个视频全部立即发布` : ""; return; }
  if (!count) { box.textContent = ""; return; }
  const first = $("first-at").value || null;
  try {
    const account = currentAccount();
    const p = await api("POST", "/api/preview-schedule", {
      count, first_schedule_at: first, container_code: account ? account.container_code : null,
      ignore_spacing: $("ignore-spacing").checked,
    });
    if (!p.enabled) { box.textContent = "配置中未启用定时，视频将立即发布"; return; }
    const iv = p.interval_minutes ? `（间隔 ${p.interval_minutes[0]}–${p.interval_minutes[1]} 分钟，以实际提交为准）` : "";
    const shown = (t) => t.replace("T", " ");
    // A time moved away from the account's times planned before says from where and why.
    const moved = new Map((p.moved || []).map((m) => [m.index, m]));
    box.replaceChildren(
      el("div", { text: "计划发布时间（墨西哥城）" + iv }),
      el("ol", { class: "times" }, p.times.map((t, i) => {
        const m = moved.get(i);
        return el("li", { class: m ? "moved" : "", text: shown(t) + (m
          ? `（原定 ${shown(m.planned).slice(11)}，避开该账号 ${shown(m.near)} 已排的发布）` : "") });
      })),
    );
  } catch (e) {
    box.textContent = "无法预览时间：" + e.message;
  }
}

export function setupSchedule() {
  for (const r of document.querySelectorAll('input[name="publish-mode"]')) r.addEventListener("change", syncModeFields);
  $("first-at").addEventListener("input", schedulePreview);  // typed in its parts
  $("first-at").addEventListener("change", schedulePreview);
  $("ignore-spacing").addEventListener("change", schedulePreview);
  $("account-select").addEventListener("change", schedulePreview);  // another account has other times
}
