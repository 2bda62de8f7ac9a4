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

// How many environments HubStudio listed when it was last asked; shown beside its state.
let environmentCount = null;

// HubStudio's state in the header, from the health the progress views poll or from a direct check.
export function showHubPill(reachable, error) {
  const pill = $("hub-status");
  if (!pill) return;
  if (reachable) {
    pill.className = "status-pill ok";
    pill.textContent = "HubStudio 已连接" + (environmentCount === null ? "" : ` · ${environmentCount} 个环境`);
    pill.title = "";
  } else {
    pill.className = "status-pill bad";
    pill.textContent = "HubStudio 未连接";
    pill.title = error || "";
  }
}

export async function refreshHubStatus() {
  try {
    const st = await api("GET", "/api/hubstudio-status");
    if (st.connected) environmentCount = st.env_count;
    showHubPill(st.connected, st.error);
  } catch (e) {
    const pill = $("hub-status");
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
