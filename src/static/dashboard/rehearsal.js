// "试运行" per account: the worker runs the upload flow on a sample video up to the moment before
// Post and closes the tab; the report lists each step with its time and screenshot.
import { api, clientLog } from "./api.js";
import { badge } from "./badges.js";
import { $, el } from "./dom.js";
import { currentAccount, state } from "./page.js";
import { stepLabel } from "./step_labels.js";

const REHEARSAL_POLL_MS = 3000;
const rehearsal = { timers: {} };

function rehearsalPath(code) { return "/api/accounts/" + encodeURIComponent(code) + "/rehearsal"; }

function rehearsalStateText(st) {
  return { pending: "排队中…", running: "试运行中…", finished: "", none: "尚未试运行" }[st] || st;
}

function renderRehearsalReport(box, data) {
  box.innerHTML = "";
  const report = data.report;
  const busy = data.state === "pending" || data.state === "running";
  if (busy) box.appendChild(el("p", { class: "muted small", text: rehearsalStateText(data.state) }));
  if (!report) {
    if (!busy) box.appendChild(el("p", { class: "muted small", text: rehearsalStateText("none") }));
    return;
  }
  box.appendChild(el("p", { class: "small" }, [
    badge(report.ok ? "通过" : "失败", report.ok ? "green" : "red"),
    el("span", { class: "muted", text: ` 上次试运行 ${report.started_at} → ${report.finished_at}` }),
  ]));
  const table = el("table", { class: "rehearsal-steps" });
  table.appendChild(el("tr", {}, ["步骤", "结果", "时间", "用时", "截图"].map((h) => el("th", { text: h }))));
  for (const step of report.steps || []) {
    const shot = step.screenshot_url
      ? el("a", { href: step.screenshot_url, target: "_blank", rel: "noopener" },
        [el("img", { src: step.screenshot_url, alt: step.name, class: "rehearsal-thumb", loading: "lazy" })])
      : el("span", { class: "muted", text: "—" });
    const result = step.status === "ok" ? badge("通过", "green") : badge("失败", "red", step.error || "");
    const row = el("tr", { class: "rehearsal-step " + step.status }, [
      el("td", { text: stepLabel(step.name), title: step.name }),
      el("td", {}, [result]),
      el("td", { text: step.at }),
      el("td", { text: step.seconds + " s" }),
      el("td", {}, [shot]),
    ]);
    table.appendChild(row);
    if (step.error) table.appendChild(el("tr", { class: "rehearsal-error" }, [el("td", { colspan: "5", text: step.error })]));
  }
  box.appendChild(table);
}

async function refreshRehearsal(code) {
  const box = document.querySelector(`.rehearsal-report[data-code="${code}"]`);
  const button = document.querySelector(`.rehearsal-btn[data-code="${code}"]`);
  if (!box) return;
  clearTimeout(rehearsal.timers[code]);
  let data;
  try {
    data = await api("GET", rehearsalPath(code));
  } catch (e) {
    box.textContent = "无法读取试运行报告：" + e.message;
    return;
  }
  renderRehearsalReport(box, data);
  const busy = data.state === "pending" || data.state === "running";
  if (button) button.disabled = busy;
  if (busy) rehearsal.timers[code] = setTimeout(() => refreshRehearsal(code), REHEARSAL_POLL_MS);
}

async function startRehearsal(code) {
  const button = document.querySelector(`.rehearsal-btn[data-code="${code}"]`);
  if (button) button.disabled = true;
  clientLog("info", "rehearsal_requested", { container_code: code });
  try {
    await api("POST", rehearsalPath(code), {});
  } catch (e) {
    if (button) button.disabled = false;
    const box = document.querySelector(`.rehearsal-report[data-code="${code}"]`);
    if (box) box.textContent = "试运行请求失败：" + e.message;
    return;
  }
  refreshRehearsal(code);
}

// Only the account chosen in the form: with hundreds of environments one report each would mean
// hundreds of requests on every load.
function renderRehearsalAccounts() {
  const root = $("rehearsal-root");
  if (!root) return;
  root.innerHTML = "";
  const a = currentAccount();
  if (!a) {
    root.appendChild(el("p", { class: "muted", text: state.accounts.length ? "先在上方选择账号" : "没有可用的环境" }));
    return;
  }
  const code = String(a.container_code);
  const button = el("button", { type: "button", class: "rehearsal-btn", "data-code": code, text: "试运行" });
  button.addEventListener("click", () => startRehearsal(code));
  root.appendChild(el("div", { class: "rehearsal-account", "data-code": code }, [
    el("div", { class: "row" }, [el("strong", { text: `${a.name} (${code})` }), el("div", { class: "spacer" }), button]),
    el("div", { class: "rehearsal-report", "data-code": code }),
  ]));
  refreshRehearsal(code);
}

export function setupRehearsal() {
  document.addEventListener("zentrel:accounts", renderRehearsalAccounts);
  $("account-select").addEventListener("change", renderRehearsalAccounts);
}
