// The counters above the progress views.
import { STATUS_TEXT } from "./badges.js";
import { el } from "./dom.js";

function counter(label, value, sub) {
  return el("div", { class: "mon-counter" }, [
    el("div", { class: "mon-counter-value", text: String(value) }),
    el("div", { class: "mon-counter-label", text: label }),
    sub ? el("div", { class: "mon-counter-sub muted small", text: sub }) : null,
  ]);
}

export function renderOverview(o) {
  const b = o.batches || {};
  const v = o.videos || {};
  const extra = Object.keys(b).filter((k) => !["pending", "running", "done", "failed"].includes(k))
    .map((k) => `${STATUS_TEXT[k] || k} ${b[k]}`).join(" · ");
  const scopeText = o.date === "all" ? "全部" : (o.date === o.today ? `今天（${o.today}）` : o.date);
  return el("div", {}, [
    el("div", { class: "muted small", text: "范围：" + scopeText }),
    el("div", { class: "mon-counters" }, [
      counter("账号", o.accounts_total, `运行中 ${o.accounts_active}`),
      counter("批次", o.batches_total, `排队 ${b.pending || 0} · 运行 ${b.running || 0} · 完成 ${b.done || 0} · 失败 ${b.failed || 0}` + (extra ? " · " + extra : "")),
      counter("视频", v.total || 0, `排队 ${v.pending || 0} · 运行 ${v.running || 0} · 完成 ${v.done || 0} · 失败 ${v.failed || 0}` + (v.unsent ? ` · 未发布 ${v.unsent}` : "") + (v.cancelled ? ` · 取消 ${v.cancelled}` : "")),
    ]),
  ]);
}
