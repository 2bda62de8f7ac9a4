// The progress views: counters, accounts and days, refreshed on a timer and kept in place.
import { onlyFilteredAccount, setupAccountFilter, updateAccountFilter } from "./account_filter.js";
import { api } from "./api.js";
import { uploadAppLog } from "./bundles.js";
import { renderAccounts } from "./by_account.js";
import { renderDays } from "./by_day.js";
import { loadCategories } from "./categories.js";
import { $, el } from "./dom.js";
import { showHealth } from "./health.js";
import { updateInPlace } from "./in_place.js";
import { mxLocalString } from "./mexico_time.js";
import { mon } from "./monitoring_state.js";
import { renderOverview } from "./overview.js";

const REFRESH_MS = 10000;

function scopeQuery() {
  if (mon.scope === "all") return "all";
  if (mon.scope === "day" && $("mon-day").value) return $("mon-day").value;
  return null;
}

export async function refreshMonitoring() {
  if (mon.loading) return;
  mon.loading = true;
  const q = scopeQuery();
  const status = $("mon-status");
  try {
    const [ov, acc, days] = await Promise.all([
      api("GET", "/api/overview" + (q ? "?date=" + encodeURIComponent(q) : "")),
      api("GET", "/api/by-account"),
      api("GET", "/api/by-date" + (q !== "all" ? "?date=" + encodeURIComponent(q || mxLocalString(new Date()).slice(0, 10)) : "")),
      loadCategories(),
    ]);
    updateInPlace($("mon-overview"), renderOverview(ov));
    showHealth(ov.health);
    updateAccountFilter(acc);
    updateInPlace($("mon-accounts"), renderAccounts(onlyFilteredAccount(acc)));
    updateInPlace($("mon-days"), renderDays(onlyFilteredAccount(days)));
    status.textContent = "更新于 " + (days.now || "").replace("T", " ") + "（墨西哥城时间）";
    status.className = "muted small";
    status.dataset.refreshes = String(Number(status.dataset.refreshes || 0) + 1);
  } catch (e) {
    status.textContent = "刷新失败：" + e.message;
    status.className = "small mon-error";
  } finally {
    mon.loading = false;
  }
}

export function setupMonitoring() {
  const root = $("monitoring-root");
  if (!root) return;
  root.replaceChildren(
    el("div", { class: "mon-toolbar" }, [
      el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "today", checked: true }), " 今天"]),
      el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "day" }), " 指定日期 ",
        el("input", { id: "mon-day", type: "date" })]),
      el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "all" }), " 全部"]),
      el("span", { class: "spacer" }),
      el("label", { class: "check" }, [el("input", { id: "mon-auto", type: "checkbox", checked: true }), " 自动刷新"]),
      el("button", { id: "mon-refresh", type: "button", text: "刷新" }),
      el("button", { id: "mon-app-log", type: "button", text: "发送应用日志" }),
    ]),
    el("div", { id: "mon-app-log-msg", class: "message", role: "status", hidden: true }),
    el("div", { id: "mon-status", class: "muted small" }),
    el("div", { id: "mon-overview", class: "mon-section" }),
    el("h3", { text: "账号" }),
    el("div", { id: "mon-accounts", class: "mon-section" }),
    el("h3", { text: "按日期" }),
    el("div", { id: "mon-days", class: "mon-section" }),
    el("div", { id: "mon-lightbox", class: "mon-lightbox", hidden: true }, [
      el("div", { class: "mon-lightbox-inner" }, [
        el("div", { class: "row" }, [
          el("span", { id: "mon-lightbox-cap", class: "small" }),
          el("span", { class: "spacer" }),
          el("a", { id: "mon-lightbox-open", target: "_blank", rel: "noopener", text: "新窗口打开" }),
          el("button", { id: "mon-lightbox-close", type: "button", text: "关闭" }),
        ]),
        el("img", { id: "mon-lightbox-img", alt: "截图大图" }),
      ]),
    ]),
  );
  for (const r of document.querySelectorAll('input[name="mon-scope"]')) {
    r.addEventListener("change", () => { mon.scope = r.value; refreshMonitoring(); });
  }
  $("mon-day").addEventListener("change", () => {
    mon.scope = "day";
    document.querySelector('input[name="mon-scope"][value="day"]').checked = true;
    refreshMonitoring();
  });
  $("mon-refresh").addEventListener("click", refreshMonitoring);
  setupAccountFilter(refreshMonitoring);
  $("mon-app-log").addEventListener("click", uploadAppLog);
  const box = $("mon-lightbox");
  box.addEventListener("click", (e) => { if (e.target === box || e.target.id === "mon-lightbox-close") box.hidden = true; });
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") box.hidden = true; });
  const schedule = () => {
    clearInterval(mon.timer);
    mon.timer = $("mon-auto").checked ? setInterval(() => { if (!document.hidden) refreshMonitoring(); }, REFRESH_MS) : null;
  };
  $("mon-auto").addEventListener("change", schedule);
  schedule();
  document.addEventListener("zentrel:batches-changed", refreshMonitoring);
  refreshMonitoring();
}
