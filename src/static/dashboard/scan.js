// Scanning a folder for videos and choosing which to send.
import { api } from "./api.js";
import { $, el } from "./dom.js";
import { listDirs } from "./folders.js";
import { shownPath } from "./home_path.js";
import { selectedItems, state } from "./page.js";
import { schedulePreview } from "./schedule.js";

function fmtSize(mb) { return mb >= 1024 ? (mb / 1024).toFixed(2) + " GB" : mb.toFixed(2) + " MB"; }

export async function scan() {
  const path = $("path-input").value.trim();
  const out = $("scan-results");
  if (!path) { $("scan-summary").textContent = "请先选择文件夹"; return; }
  $("scan-summary").textContent = "扫描中…";
  out.innerHTML = "";
  state.selected.clear();
  try {
    state.scan = await api("POST", "/api/scan", { path });
  } catch (e) {
    state.scan = null;
    $("scan-summary").innerHTML = "";
    $("scan-summary").appendChild(el("span", { class: "message error", text: "扫描失败：" + e.message }));
    updateSelection();
    return;
  }
  const s = state.scan;
  $("scan-summary").textContent = `${shownPath(s.root)} · 共 ${s.count} 个视频，${s.groups.length} 个文件夹`;
  for (const g of s.groups) out.appendChild(renderGroup(g));
  // Keep the navigator in step with the scanned folder.
  listDirs(s.root);
  updateSelection();
}

function renderGroup(group) {
  const total = group.items.reduce((n, it) => n + it.size_mb, 0);
  const all = el("input", { type: "checkbox", class: "group-all", title: "全选本组" });
  const rows = group.items.map((it) => {
    const box = el("input", { type: "checkbox", class: "video-check", "data-path": it.path });
    box.addEventListener("change", () => {
      if (box.checked) state.selected.add(it.path); else state.selected.delete(it.path);
      syncGroupBox();
      updateSelection();
    });
    return el("li", { class: "video-row" }, [
      el("label", { class: "check grow" }, [box, " ", el("span", { class: "filename", text: it.filename })]),
      el("span", { class: "muted small size", text: fmtSize(it.size_mb) }),
      el("button", { type: "button", class: "link", onclick: () => preview(it) }, ["预览"]),
    ]);
  });
  function syncGroupBox() {
    const boxes = rows.map((r) => r.querySelector(".video-check"));
    all.checked = boxes.every((b) => b.checked);
    all.indeterminate = !all.checked && boxes.some((b) => b.checked);
  }
  all.addEventListener("change", () => {
    for (const r of rows) {
      const b = r.querySelector(".video-check");
      b.checked = all.checked;
      if (all.checked) state.selected.add(b.dataset.path); else state.selected.delete(b.dataset.path);
    }
    updateSelection();
  });
  return el("div", { class: "group", "data-folder": group.folder }, [
    el("div", { class: "group-head" }, [
      el("label", { class: "check" }, [all, " ", el("strong", { text: group.folder === "." ? "（当前文件夹）" : group.folder })]),
      el("span", { class: "muted small", text: `${group.items.length} 个 · ${fmtSize(total)}` }),
    ]),
    el("ul", { class: "video-list" }, rows),
  ]);
}

function preview(item) {
  const box = $("preview-box");
  const video = $("preview-video");
  $("preview-name").textContent = item.filename;
  video.src = "/api/file?path=" + encodeURIComponent(item.path);
  box.hidden = false;
  video.play().catch(() => {});
}

function updateSelection() {
  const items = selectedItems();
  const mb = items.reduce((n, x) => n + x.item.size_mb, 0);
  $("selection-count").textContent = items.length ? `已选 ${items.length} 个视频 · ${fmtSize(mb)}` : "未选择视频";
  schedulePreview();
}

export function setupScan() {
  $("path-input").addEventListener("keydown", (ev) => { if (ev.key === "Enter") { ev.preventDefault(); scan(); } });
  $("preview-close").addEventListener("click", () => {
    const video = $("preview-video");
    video.pause();
    video.removeAttribute("src");
    video.load();
    $("preview-box").hidden = true;
  });
  $("scan-btn").addEventListener("click", scan);
}
