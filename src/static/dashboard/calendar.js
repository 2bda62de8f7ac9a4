// The week calendar: the published and scheduled posts of each account that has any that week,
// found by the same search as the account table (name or code), under day headings that stay in
// view; a day with many posts shows their count and opens to list them.
import { api } from "./api.js";
import { STATUS_TEXT } from "./badges.js";
import { batchHash } from "./batch_links.js";
import { catMeta, loadCategories } from "./categories.js";
import { distinctNames } from "./distinct_names.js";
import { $, el } from "./dom.js";
import { accountName } from "./account_name.js";
import { mon } from "./monitoring_state.js";
import { matchesWords } from "./word_match.js";

const cal = { week: null, shown: null, stale: true };
// The calendar is folded until the operator opens it (a week of 450 accounts is a long table); an
// operator who keeps it open finds it open the next time.
const OPEN_KEY = "zentrel.calendar.open";
const SHOWN_IN_CELL = 3;  // posts of a day drawn as they are; more fold behind their count
const WEEKDAYS = ["一", "二", "三", "四", "五", "六", "日"];

// A post as its time and the part of its file name that tells it from the row's other posts; the
// whole name is in the tooltip.
function postChip(p, shortName) {
  const color = { done: "green", failed: "red", running: "blue", cancelled: "gray" }[p.status] || "gray";
  return el("a", {
    class: "cal-post mon-" + color, href: batchHash(p.area, p.job_id), "data-status": p.status,
    title: `${p.filename} · ${STATUS_TEXT[p.status] || p.status}` + (p.status === "failed" ? " · " + catMeta(p.error_category).label : ""),
  }, [el("span", { class: "cal-time", text: p.at.slice(11, 16) }), " ", el("span", { class: "cal-name", text: shortName })]);
}

// A day's posts: a few as they are, more behind their count.
function dayCell(posts, today, names) {
  const td = el("td", { class: today ? "cal-today" : null });
  const chip = (p) => postChip(p, names.get(p));
  if (posts.length <= SHOWN_IN_CELL) {
    for (const p of posts) td.appendChild(chip(p));
    return td;
  }
  td.appendChild(el("details", { class: "cal-more" }, [el("summary", { class: "cal-count", text: `${posts.length} 条` }), ...posts.map(chip)]));
  return td;
}

function rowsOf(c) {
  const code = $("mon-account-filter") ? $("mon-account-filter").value : "";
  return c.accounts
    .filter((a) => a.posts.length && (!code || String(a.container_code) === code) &&
      matchesWords(mon.accountQuery, [accountName(a.account_name, a.container_code), a.container_code]))
    .map((a) => {
      // Names are shortened against the whole row's week, so one name reads the same on every day.
      const short = distinctNames(a.posts.map((p) => p.filename));
      const names = new Map(a.posts.map((p, i) => [p, short[i]]));
      return el("tr", { "data-code": String(a.container_code) }, [
        el("th", { class: "cal-account", text: accountName(a.account_name, a.container_code) }),
        ...c.days.map((d) => dayCell(a.posts.filter((p) => p.day === d), d === c.today, names)),
      ]);
    });
}

// Draws the week last fetched again (the search or the account filter changed).
export function redrawCalendar() {
  const c = cal.shown;
  const body = document.querySelector("#calendar-root .cal-week tbody");
  if (!c || !body) return;
  const rows = rowsOf(c);
  const none = c.accounts.some((a) => a.posts.length) ? "没有匹配的账号" : "这一周没有发布";
  body.replaceChildren(...(rows.length ? rows : [el("tr", {}, [el("td", { colspan: "8", class: "muted", text: none })])]));
  const search = $("cal-search");
  if (search && search.value !== mon.accountQuery) search.value = mon.accountQuery;
}

function folded() {
  const fold = $("calendar-fold");
  return fold !== null && !fold.open;
}

export function setupCalendar() {
  const fold = $("calendar-fold");
  if (fold) {
    try { fold.open = window.localStorage.getItem(OPEN_KEY) === "1"; } catch (e) { /* storage off: folded */ }
    fold.addEventListener("toggle", () => {
      try { window.localStorage.setItem(OPEN_KEY, fold.open ? "1" : "0"); } catch (e) { /* not remembered */ }
      if (fold.open && cal.stale) loadCalendar();
    });
  }
  loadCalendar();
}

// Draws the week (this one, or the one starting on `week`); while folded it is only noted as due,
// and drawn when opened.
export async function loadCalendar(week) {
  const root = $("calendar-root");
  if (!root) return;
  if (week !== undefined) cal.week = week;
  if (folded()) { cal.stale = true; return; }
  cal.stale = false;
  await loadCategories();
  let c;
  try { c = await api("GET", "/api/calendar" + (cal.week ? "?week_start=" + encodeURIComponent(cal.week) : "")); }
  catch (e) { root.replaceChildren(el("p", { class: "message error", text: "日历读取失败：" + e.message })); return; }
  cal.week = c.week_start;
  cal.shown = c;
  const head = el("tr", {}, [el("th", { class: "cal-account", text: "账号" }), ...c.days.map((d, i) =>
    el("th", { class: d === c.today ? "cal-today" : null, text: `周${WEEKDAYS[i]} ${d.slice(5)}` }))]);
  const search = el("input", { id: "cal-search", type: "search", placeholder: "搜索账号（名称或编号）", autocomplete: "off", value: mon.accountQuery });
  // One search for the account table and the calendar: typing in either narrows both.
  search.addEventListener("input", () => {
    mon.accountQuery = search.value;
    mon.accountPage = 0;
    const other = $("mon-account-search");
    if (other) other.value = search.value;
    redrawCalendar();
    document.dispatchEvent(new Event("zentrel:account-search"));
  });
  root.replaceChildren(
    el("div", { class: "row cal-toolbar" }, [
      el("button", { id: "cal-prev", type: "button", text: "上一周", onclick: () => loadCalendar(c.prev) }),
      el("button", { id: "cal-this", type: "button", text: "本周", onclick: () => loadCalendar(null) }),
      el("button", { id: "cal-next", type: "button", text: "下一周", onclick: () => loadCalendar(c.next) }),
      el("strong", { id: "cal-range", text: `${c.days[0]} — ${c.days[6]}` }),
      search,
    ]),
    el("div", { class: "cal-scroll" }, [el("table", { class: "cal-week" }, [el("thead", {}, [head]), el("tbody")])]),
  );
  redrawCalendar();
}
