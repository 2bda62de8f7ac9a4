// The top bar: version, signed-in user, HubStudio's state, sign-out.
import { api } from "./api.js";
import { $ } from "./dom.js";

export async function loadHeader() {
  api("GET", "/api/version").then((v) => { $("app-version").textContent = "v" + v.version; }).catch(() => {});
  api("GET", "/api/auth/status").then((st) => {
    if (st.enabled === false) { $("logout-btn").hidden = true; return; }
    $("user-name").textContent = st.username ? "已登录：" + st.username : "";
  }).catch(() => {});
  refreshHubStatus();
}

export async function refreshHubStatus() {
  const pill = $("hub-status");
  try {
    const st = await api("GET", "/api/hubstudio-status");
    if (st.connected) {
      pill.className = "status-pill ok";
      pill.textContent = `HubStudio 已连接 · ${st.env_count} 个环境`;
      pill.title = st.base_url + (st.sample_names && st.sample_names.length ? "\n" + st.sample_names.filter(Boolean).join("、") : "");
    } else {
      pill.className = "status-pill bad";
      pill.textContent = "HubStudio 未连接";
      pill.title = st.base_url + "\n" + (st.error || "");
    }
  } catch (e) {
    pill.className = "status-pill bad";
    pill.textContent = "HubStudio 状态未知";
    pill.title = e.message;
  }
}

export function setupHeader() {
  $("logout-btn").addEventListener("click", async () => {
    try { await api("POST", "/api/auth/logout"); } catch (e) { /* the page leaves anyway */ }
    window.location.href = "/login";
  });
}
