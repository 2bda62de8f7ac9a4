// The music choice: the account's TikTok favourites and the configured default.
import { api } from "./api.js";
import { $, el } from "./dom.js";
import { DEFAULTS, currentAccount } from "./page.js";

export async function loadMusic() {
  const sel = $("music-select");
  const a = currentAccount();
  const q = a ? "?container_code=" + encodeURIComponent(a.container_code) : "";
  let data = { enabled: false, default: null, favorites: [] };
  try { data = await api("GET", "/api/music-favorites" + q); } catch (e) { /* keep the empty choice */ }
  const keep = sel.value;
  sel.innerHTML = "";
  sel.appendChild(el("option", { value: "__skip__", text: "不加音乐" }));
  sel.appendChild(el("option", { value: "", text: data.enabled ? "按配置（默认：" + (data.default || "无") + "）" : "按配置（默认不加）" }));
  for (const name of data.favorites || []) sel.appendChild(el("option", { value: "m:" + name, text: name }));
  const options = Array.from(sel.options).map((o) => o.value);
  if (keep && options.includes(keep)) sel.value = keep;
  else if (data.enabled && (data.default || DEFAULTS.music)) sel.value = "m:" + (data.default || DEFAULTS.music);
  else sel.value = "";
  if (!options.includes(sel.value)) sel.value = "";
}
