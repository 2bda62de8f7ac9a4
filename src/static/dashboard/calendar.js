// The week calendar: each account's published and scheduled posts.
import { api } from "./api.js";
import { STATUS_TEXT } from "./badges.js";
import { batchHash } from "./batch_links.js";
import { catMeta, loadCategories } from "./categories.js";
import { $, el } from "./dom.js";
import { accountName } from "./account_name.js";

const cal = { week: null };
const WEEKDAYS = ["一", "二", "三", "四", "五", "六", "日"];

function postChip(p) {
  const color = { done: "green", failed: "red", running: "blue", cancelled: "gray" }[p.status] || "gray";
  return el("a", {
    class: "cal-post mon-" + color, href: batchHash(p.area, p.job_id), "data-status": p.status,
    title: `${p.filename} · ${STATUS_TEXT[p.status] || p.status}` + (p.status === "failed" ? " · " + catMeta(p.error_category).label : ""),
  }, [el("span", { class: "cal-time", text: p.at.slice(11, 16) }), " ", el("span", { text: p.filename })]);
}

export async function loadCalendar(week) {
  const root = $("calendar-root");
  if (!root) return;
  if (week !== undefined) cal.week = week;
  await loadCategories();
  let c;
  try { c = await api("GET", "/api/calendar" + (cal.week ? "?week_start=" + encodeURIComponent(cal.week) : "")); }
  catch (e) { root.replaceChildren(el("p", { class: "message error", text: "日历读取失败：" + e.message })); return; }
  cal.week = c.week_start;
  const head = el("tr", {}, [el("th", { text: "账号" }), ...c.days.map((d, i) =>
    el("th", { class: d === c.today ? "cal-today" : null, text: `周${WEEKDAYS[i]} ${d.slice(5)}` }))]);
  const rows = c.accounts.map((a) => el("tr", { "data-code": String(a.container_code) }, [
    el("th", { class: "cal-account", text: accountName(a.account_name, a.container_code) }),
    ...c.days.map((d) => el("td", { class: d === c.today ? "cal-today" : null }, a.posts.filter((p) => p.day === d).map(postChip))),
  ]));
  root.replaceChildren(
    el("div", { class: "row cal-toolbar" }, [
      el("button", { id: "cal-prev", type: "button", text: "上一周", onclick: () => loadCalendar(c.prev) }),
      el("button", { id: "cal-this", type: "button", text: "本周", onclick: () => loadCalendar(null) }),
      el("button", { id: "cal-next", type: "button", text: "下一周", onclick: () => loadCalendar(c.next) }),
      el("strong", { id: "cal-range", text: `${c.days[0]} — ${c.days[6]}` }),
    ]),
    el("div", { class: "cal-scroll" }, [el("table", { class: "cal-week" }, [el("thead", {}, [head]),
      el("tbody", {}, rows.length ? rows : [el("tr", {}, [el("td", { colspan: "8", class: "muted", text: "这一周没有发布" })])])])]),
  );
}
