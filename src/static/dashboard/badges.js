// Coloured badges, and the statuses of batches and videos in words.
import { el } from "./dom.js";

export const STATUS_TEXT = {
  pending: "排队中", running: "运行中", done: "已完成", failed: "失败", cancelled: "已取消",
  source_missing: "源文件夹丢失",
};

export function badge(text, color, title) {
  return el("span", { class: "mon-badge mon-" + color, text, title: title || null });
}
export function statusBadge(st) {
  const color = { done: "green", failed: "red", running: "blue", cancelled: "gray", source_missing: "red" }[st] || "gray";
  return badge(STATUS_TEXT[st] || st, color);
}
