// The folder navigator beside the path box.
import { api } from "./api.js";
import { $, el } from "./dom.js";
import { shownPath } from "./home_path.js";

export async function listDirs(path) {
  const list = $("dir-list");
  try {
    const data = await api("POST", "/api/list-dirs", { path });
    $("path-input").value = shownPath(data.path);
    $("dir-up").disabled = data.parent === null;
    $("dir-up").dataset.parent = data.parent || "";
    list.innerHTML = "";
    if (!data.dirs.length) list.appendChild(el("li", { class: "muted small", text: "（没有子文件夹）" }));
    for (const name of data.dirs) {
      const full = data.path.replace(/\/$/, "") + "/" + name;
      list.appendChild(el("li", {}, [
        el("button", { type: "button", class: "dir", title: shownPath(full), onclick: () => listDirs(full) }, [name]),
      ]));
    }
  } catch (e) {
    list.innerHTML = "";
    list.appendChild(el("li", { class: "message error", text: "无法列出文件夹：" + e.message }));
  }
}

export function setupFolders() {
  $("dir-up").addEventListener("click", () => { const p = $("dir-up").dataset.parent; if (p) listDirs(p); });
  $("dir-open").addEventListener("click", () => listDirs($("path-input").value));
}
