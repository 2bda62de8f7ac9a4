// The account list from HubStudio's environments and the chosen account's details.
import { syncPickerText } from "./account_picker.js";
import { api } from "./api.js";
import { $, el } from "./dom.js";
import { refreshHubStatus } from "./header.js";
import { loadMusic } from "./music.js";
import { currentAccount, state } from "./page.js";

export async function loadAccounts() {
  const sel = $("account-select");
  const previous = sel.value;
  sel.innerHTML = "";
  sel.appendChild(el("option", { value: "", text: "加载中…" }));
  try {
    const data = await api("GET", "/api/accounts");
    state.accounts = data.accounts || [];
    sel.innerHTML = "";
    sel.appendChild(el("option", { value: "", text: state.accounts.length ? "— 选择账号 —" : "没有可用的环境" }));
    for (const a of state.accounts) {
      const where = [a.last_ip, a.last_country].filter(Boolean).join(" · ");
      sel.appendChild(el("option", {
        value: String(a.container_code),
        text: `${a.name} (${a.container_code})${where ? "  —  " + where : ""}`,
      }));
    }
    if (previous && state.accounts.some((a) => String(a.container_code) === previous)) sel.value = previous;
    syncPickerText();
    document.dispatchEvent(new CustomEvent("zentrel:accounts"));
  } catch (e) {
    sel.innerHTML = "";
    sel.appendChild(el("option", { value: "", text: "账号读取失败" }));
    $("account-info").textContent = "无法读取 HubStudio 环境：" + e.message;
    return;
  }
  showAccountInfo();
}

function showAccountInfo() {
  const a = currentAccount();
  $("account-info").textContent = a
    ? `环境 ${a.container_code} · 上次 IP：${a.last_ip || "未知"} · 国家/地区：${a.last_country || "未知"}`
    : "";
  loadMusic();
}

export function setupAccounts() {
  $("account-select").addEventListener("change", showAccountInfo);
  $("accounts-refresh").addEventListener("click", () => { loadAccounts(); refreshHubStatus(); });
}
