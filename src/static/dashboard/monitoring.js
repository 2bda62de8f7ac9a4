// The progress views: counters, accounts and days, refreshed on a timer and kept in place.
import { onlyChosenCategory, onlyFilteredAccount, setupAccountFilter, updateAccountFilter } from "./account_filter.js";
import { api } from "./api.js";
import { renderAttention } from "./attention.js";
import { uploadAppLog } from "./bundles.js";
import { redrawAccounts, renderAccounts } from "./by_account.js";
import { openByDefault, renderDays } from "./by_day.js";
import { redrawCalendar } from "./calendar.js";
import { loadCategories } from "./categories.js";
import { $, el } from "./dom.js";
import { listingPaths } from "./listing_paths.js";
import { showHealth } from "./health.js";
import { updateInPlace } from "./in_place.js";
import { normalDate } from "./date_time_field.js";
import { mxLocalString } from "./mexico_time.js";
import { mon } from "./monitoring_state.js";
import { renderOverview } from "./overview.js";

const REFRESH_MS = 10000;

function scopeQuery() {
  if (mon.scope === "all") return "all";
  if (mon.scope === "day" && normalDate($("mon-day").value)) return normalDate($("mon-day").value);
  return null;
}

function accountFilterValue() {
  return $("mon-account-filter") ? $("mon-account-filter").value : "";
}

// 全部 lists the days with their totals only; the batches of each day the operator opened come from
// that day's own listing, kept here between refreshes so that a refresh draws them at once and
// replaces them when the day's answer changed.
function isOpenDay(date, today) {
  const key = "day:" + date;
  return openByDefault(date, today) ? !mon.closed.has(key) : mon.open.has(key);
}
function withKnownBatches(summary) {
  return { ...summary, dates: summary.dates.map((g) => (isOpenDay(g.date, summary.today) && mon.dayBatches.has(g.date)
    ? { ...g, batches: mon.dayBatches.get(g.date) } : g)) };
}
function drawDays(days) {
  updateInPlace($("mon-days"), renderDays(onlyChosenCategory(onlyFilteredAccount(days))));
}

// A timed poll leaves a refresh under way alone; anything the operator does (another scope, a day,
// the filter, 刷新) aborts it and asks for what is now wanted, so a slow answer for the old scope
// never holds up or overwrites the new one.
async function load(operatorAsked) {
  if (mon.inflight) {
    if (!operatorAsked) return;
    mon.inflight.abort();
  }
  const request = new AbortController();
  mon.inflight = request;
  const signal = request.signal;
  const q = scopeQuery();
  const status = $("mon-status");
  const polled = (path) => {
    const fresh = { fresh: true };
    return api("GET", path, undefined, { signal, polled: true, fresh }).then((payload) => ({ payload, fresh: fresh.fresh }));
  };
  const code = accountFilterValue();
  const paths = listingPaths(q, code);
  try {
    const [ov, acc, days] = await Promise.all([...paths.map(polled), loadCategories()]);
    if (signal.aborted) return;
    // A refresh that finds nothing changed leaves the page as it is; another scope or filter is
    // drawn even when its answers come from what an earlier visit fetched.
    const drawing = paths.join(" ") + " " + code + " " + mon.category;
    const dayList = q === "all" ? withKnownBatches(days.payload) : days.payload;
    if (ov.fresh || acc.fresh || days.fresh || drawing !== mon.drawn) {
      mon.drawn = drawing;
      updateInPlace($("mon-attention"), renderAttention({ overview: ov.payload, accounts: acc.payload, days: days.payload },
        refreshMonitoring));
      updateInPlace($("mon-overview"), renderOverview(ov.payload));
      showHealth(ov.payload.health);
      updateAccountFilter(acc.payload);
      updateInPlace($("mon-accounts"), renderAccounts(onlyChosenCategory(onlyFilteredAccount(acc.payload), days.payload)));
      drawDays(dayList);
    }
    if (q === "all") {
      // Then the opened days' batches, each day asked for alone (and answered 304 when unchanged).
      const open = days.payload.dates.map((g) => g.date).filter((d) => isOpenDay(d, days.payload.today));
      const answers = await Promise.all(open.map((d) => polled("/api/by-date?date=" + encodeURIComponent(d))));
      if (signal.aborted) return;
      let changed = false;
      answers.forEach((a, i) => {
        if (a.fresh || !mon.dayBatches.has(open[i])) changed = true;
        mon.dayBatches.set(open[i], a.payload.dates.length ? a.payload.dates[0].batches : []);
      });
      if (changed) drawDays(withKnownBatches(days.payload));
    }
    const asOf = days.fresh ? (days.payload.now || "") : mxLocalString(new Date());
    status.textContent = "更新于 " + asOf.replace("T", " ") + "（墨西哥城时间）";
    status.className = "muted small";
    status.dataset.refreshes = String(Number(status.dataset.refreshes || 0) + 1);
  } catch (e) {
    if (signal.aborted) return;  // the newer refresh reports for itself
    status.textContent = "刷新失败：" + e.message;
    status.className = "small mon-error";
  } finally {
    if (mon.inflight === request) mon.inflight = null;
  }
}

export function refreshMonitoring() {
  return load(true);
}

export function setupMonitoring() {
  const root = $("monitoring-root");
  if (!root) return;
  root.replaceChildren(
    el("div", { class: "mon-toolbar" }, [
      el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "today", checked: true }), " 今天"]),
      el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "day" }), " 指定日期 ",
        // Typed as YYYY-MM-DD: the browser's own date field shows the browser's format.
        el("input", { id: "mon-day", type: "text", class: "dt-date", inputmode: "numeric", autocomplete: "off",
          placeholder: "YYYY-MM-DD", "aria-label": "日期（年-月-日）", size: "10", maxlength: "10" })]),
      el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "all" }), " 全部"]),
      el("span", { class: "spacer" }),
      el("label", { class: "check" }, [el("input", { id: "mon-auto", type: "checkbox", checked: true }), " 自动刷新"]),
      el("button", { id: "mon-refresh", type: "button", text: "刷新" }),
      el("button", { id: "mon-app-log", type: "button", text: "发送应用日志" }),
    ]),
    el("div", { id: "mon-app-log-msg", class: "message", role: "status", hidden: true }),
    el("div", { id: "mon-status", class: "muted small" }),
    el("div", { id: "mon-attention-msg", class: "message", role: "status", hidden: true }),
    el("div", { id: "mon-attention", class: "mon-section" }),
    el("div", { id: "mon-overview", class: "mon-section" }),
    el("div", { class: "row mon-accounts-head" }, [
      el("h3", { text: "账号" }),
      el("input", { id: "mon-account-search", type: "search", placeholder: "搜索账号（名称或编号）", autocomplete: "off" }),
    ]),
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
    const day = $("mon-day");
    // An impossible date is marked and asks for nothing.
    day.toggleAttribute("aria-invalid", day.value.trim() !== "" && !normalDate(day.value));
    if (day.hasAttribute("aria-invalid")) return;
    mon.scope = "day";
    document.querySelector('input[name="mon-scope"][value="day"]').checked = true;
    refreshMonitoring();
  });
  $("mon-refresh").addEventListener("click", refreshMonitoring);
  // One search for the account table and the calendar: typing in either narrows both.
  $("mon-account-search").addEventListener("input", (e) => {
    mon.accountQuery = e.target.value;
    mon.accountPage = 0;
    redrawAccounts();
    redrawCalendar();
  });
  document.addEventListener("zentrel:account-search", () => {
    $("mon-account-search").value = mon.accountQuery;
    redrawAccounts();
  });
  setupAccountFilter(refreshMonitoring);
  $("mon-account-filter").addEventListener("change", redrawCalendar);
  $("mon-app-log").addEventListener("click", uploadAppLog);
  const box = $("mon-lightbox");
  box.addEventListener("click", (e) => { if (e.target === box || e.target.id === "mon-lightbox-close") box.hidden = true; });
  document.addEventListener("keydown", (e) => { if (e.key === "Escape") box.hidden = true; });
  const schedule = () => {
    clearInterval(mon.timer);
    mon.timer = $("mon-auto").checked ? setInterval(() => { if (!document.hidden) load(false); }, REFRESH_MS) : null;
  };
  $("mon-auto").addEventListener("change", schedule);
  schedule();
  document.addEventListener("zentrel:batches-changed", refreshMonitoring);
  document.addEventListener("zentrel:day-opened", refreshMonitoring);
  refreshMonitoring();
}
