// Zentrel dashboard: intake (accounts, folders, scan, caption, music, schedule, submit) and progress.
// Plain script, no build step. Every call goes to the JSON API of the same origin.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const DEFAULTS = {
    scan: body.dataset.defaultScan || ".",
    caption: body.dataset.defaultCaption || "",
    music: body.dataset.musicName || "",
  };
  const MX_TZ = "America/Mexico_City";

  // ---------------------------------------------------------------- API helpers

  class ApiError extends Error {
    constructor(status, detail) {
      super(detail);
      this.status = status;
    }
  }

  function detailText(payload, status) {
    if (payload && typeof payload.detail === "string") return payload.detail;
    if (payload && Array.isArray(payload.detail)) {
      return "请求格式不正确：" + payload.detail.map((d) => (d.loc || []).join(".") + " " + (d.msg || "")).join("; ");
    }
    return "HTTP " + status;
  }

  async function api(method, path, data) {
    const init = { method, credentials: "same-origin", headers: {} };
    if (data !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(data);
    }
    let r = await fetch(path, init);
    // A session that ended meanwhile: sign in again in a dialog and send the same request once more,
    // so what the form holds is kept.
    if (r.status === 401 && path.indexOf("/api/auth/") !== 0) {
      if (!(await signInAgain())) throw new ApiError(401, "未登录");
      r = await fetch(path, init);
      if (r.status === 401) throw new ApiError(401, "未登录");
    }
    let payload = null;
    const type = r.headers.get("Content-Type") || "";
    if (type.indexOf("application/json") >= 0) {
      try { payload = await r.json(); } catch (e) { payload = null; }
    }
    if (!r.ok) throw new ApiError(r.status, detailText(payload, r.status));
    return payload;
  }

  // ---- sign in again without leaving the page ----
  // Resolves true once signed in, false when the operator closes the dialog. Requests that meet a
  // 401 at the same time share one dialog.
  let signingIn = null;
  function signInAgain() {
    if (signingIn) return signingIn;
    signingIn = new Promise((resolve) => {
      const msg = el("p", { class: "message error", role: "alert", hidden: true });
      const user = el("input", { id: "signin-again-username", type: "text", autocomplete: "username" });
      const pass = el("input", { id: "signin-again-password", type: "password", autocomplete: "current-password" });
      const submitButton = el("button", { id: "signin-again-submit", type: "submit", class: "primary", text: "登录并继续" });
      const form = el("form", { method: "dialog", class: "signin-again-form" }, [
        el("h3", { text: "登录已失效" }),
        el("p", { class: "muted small", text: "请重新登录，页面上已填写的内容会保留。" }),
        el("label", { class: "field" }, ["用户名", user]),
        el("label", { class: "field" }, ["密码", pass]),
        msg,
        el("div", { class: "row" }, [submitButton,
          el("button", { type: "button", text: "取消", onclick: () => finish(false) })]),
      ]);
      const dialog = el("dialog", { id: "signin-again", class: "signin-again" }, [form]);
      document.body.appendChild(dialog);
      function finish(ok) {
        dialog.close();
        dialog.remove();
        signingIn = null;
        resolve(ok);
      }
      dialog.addEventListener("cancel", (e) => { e.preventDefault(); finish(false); });
      form.addEventListener("submit", async (e) => {
        e.preventDefault();
        if (!user.value.trim() || !pass.value) { setMessage(msg, "请输入用户名和密码", "error"); return; }
        submitButton.disabled = true;
        setMessage(msg, "正在登录…", "info");
        try {
          const r = await fetch("/api/auth/login", {
            method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ username: user.value, password: pass.value }),
          });
          let payload = null;
          try { payload = await r.json(); } catch (err) { payload = null; }
          if (r.ok && payload && payload.ok) { finish(true); return; }
          setMessage(msg, detailText(payload, r.status), "error");
        } catch (err) {
          setMessage(msg, "网络错误：" + err.message, "error");
        } finally {
          submitButton.disabled = false;
        }
      });
      dialog.showModal();
      user.focus();
    });
    return signingIn;
  }
  // ---- end sign in again ----

  // Front-end events for the application log; a failure of this call is ignored.
  function clientLog(level, event, data) {
    try {
      fetch("/api/client-log", {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ level, event, data: data || {} }),
      }).catch(() => {});
    } catch (e) { /* ignored */ }
  }

  function setMessage(el, text, kind) {
    el.textContent = text || "";
    el.className = "message " + (kind || "info");
    el.hidden = !text;
  }

  function el(tag, attrs, children) {
    const node = document.createElement(tag);
    if (attrs) {
      for (const [k, v] of Object.entries(attrs)) {
        if (k === "text") node.textContent = v;
        else if (k === "class") node.className = v;
        else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
        else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? "" : v);
      }
    }
    for (const c of children || []) if (c) node.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
    return node;
  }

  // ---------------------------------------------------------------- time in Mexico City

  function mxParts(date) {
    const fmt = new Intl.DateTimeFormat("en-CA", {
      timeZone: MX_TZ, year: "numeric", month: "2-digit", day: "2-digit",
      hour: "2-digit", minute: "2-digit", hourCycle: "h23",
    });
    const p = {};
    for (const part of fmt.formatToParts(date)) p[part.type] = part.value;
    return p;
  }

  function mxLocalString(date) {
    const p = mxParts(date);
    return `${p.year}-${p.month}-${p.day}T${p.hour}:${p.minute}`;
  }

  // The default first time: 70 minutes from now in Mexico City, on a five-minute mark.
  function defaultFirstAt() {
    const t = new Date(Date.now() + 70 * 60 * 1000);
    t.setUTCMinutes(Math.ceil(t.getUTCMinutes() / 5) * 5, 0, 0);
    return mxLocalString(t);
  }

  // ---- the default first time follows the clock ----
  // Until the operator sets a first time, the proposed one moves with the clock, so a tab left
  // open for hours never proposes a time that has become too near.
  function followClockWithFirstAt() {
    const input = $("first-at");
    let proposed = input.value;
    const stopFollowing = () => { if (input.value !== proposed) clearInterval(timer); };
    input.addEventListener("input", stopFollowing);
    input.addEventListener("change", stopFollowing);
    const timer = setInterval(() => {
      if (input.value !== proposed) { clearInterval(timer); return; }
      const next = defaultFirstAt();
      if (next === proposed) return;
      input.value = proposed = next;
      input.dispatchEvent(new Event("change"));
    }, 15000);
  }
  // ---- end the default first time follows the clock ----

  function showMxNow() {
    $("mx-now").textContent = "墨西哥城现在 " + mxLocalString(new Date()).replace("T", " ");
  }

  // ---------------------------------------------------------------- state

  const state = {
    accounts: [],
    scan: null,          // last scan answer
    selected: new Set(), // absolute paths of the chosen videos
  };

  // ---------------------------------------------------------------- header: version, user, HubStudio

  async function loadHeader() {
    api("GET", "/api/version").then((v) => { $("app-version").textContent = "v" + v.version; }).catch(() => {});
    api("GET", "/api/auth/status").then((st) => {
      if (st.enabled === false) { $("logout-btn").hidden = true; return; }
      $("user-name").textContent = st.username ? "已登录：" + st.username : "";
    }).catch(() => {});
    refreshHubStatus();
  }

  async function refreshHubStatus() {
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

  $("logout-btn").addEventListener("click", async () => {
    try { await api("POST", "/api/auth/logout"); } catch (e) { /* the page leaves anyway */ }
    window.location.href = "/login";
  });

  // ---------------------------------------------------------------- accounts

  async function loadAccounts() {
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

  function currentAccount() {
    const code = $("account-select").value;
    return state.accounts.find((a) => String(a.container_code) === code) || null;
  }

  function showAccountInfo() {
    const a = currentAccount();
    $("account-info").textContent = a
      ? `环境 ${a.container_code} · 上次 IP：${a.last_ip || "未知"} · 国家/地区：${a.last_country || "未知"}`
      : "";
    loadMusic();
  }

  $("account-select").addEventListener("change", showAccountInfo);

  // ---- searchable account picker ----
  // Stands in front of the hidden account select (which keeps the chosen code for the rest of the
  // page): typing filters by name, environment code, IP and country (every word must match),
  // arrow keys move through the matches, Enter takes one, Escape closes the list.
  const picker = { matches: [], active: -1 };

  function accountLabel(a) { return `${a.name} (${a.container_code})`; }
  function accountWhere(a) { return [a.last_ip, a.last_country].filter(Boolean).join(" · "); }

  function matchingAccounts(query) {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    return (state.accounts || []).filter((a) => {
      const hay = [a.name, String(a.container_code), a.last_ip || "", a.last_country || ""].join(" ").toLowerCase();
      return words.every((w) => hay.includes(w));
    });
  }

  function showPickerOptions() {
    const list = $("account-options");
    // The chosen account's own label is no search: opening the list then offers every account.
    const text = $("account-search").value;
    const chosen = currentAccount();
    picker.matches = matchingAccounts(chosen && text === accountLabel(chosen) ? "" : text);
    // Opened afresh (active -1): the chosen account is the highlighted one, so Enter keeps it.
    if (picker.active < 0) picker.active = Math.max(0, picker.matches.findIndex((a) => chosen && a.container_code === chosen.container_code));
    picker.active = picker.matches.length ? Math.max(0, Math.min(picker.active, picker.matches.length - 1)) : -1;
    list.replaceChildren(...(picker.matches.length
      ? picker.matches.map((a, i) => el("li", {
          role: "option", id: "account-option-" + i, "data-code": String(a.container_code),
          "aria-selected": i === picker.active ? "true" : "false",
          onmousedown: (e) => { e.preventDefault(); chooseAccount(a); },
        }, [accountLabel(a), el("span", { class: "muted small", text: accountWhere(a) })]))
      : [el("li", { class: "empty", text: "没有匹配的账号" })]));
    list.hidden = false;
    $("account-search").setAttribute("aria-expanded", "true");
    $("account-search").setAttribute("aria-activedescendant", picker.active >= 0 ? "account-option-" + picker.active : "");
    const current = list.children[picker.active];
    if (current && current.scrollIntoView) current.scrollIntoView({ block: "nearest" });
  }

  function closePicker() {
    $("account-options").hidden = true;
    $("account-search").setAttribute("aria-expanded", "false");
  }

  function chooseAccount(a) {
    const sel = $("account-select");
    sel.value = String(a.container_code);
    $("account-search").value = accountLabel(a);
    closePicker();
    sel.dispatchEvent(new Event("change", { bubbles: true }));  // as a choice in the select itself would
  }

  // Shows the chosen account in the search box (after a reload of the list, say).
  function showChosenAccount() {
    const a = currentAccount();
    $("account-search").value = a ? accountLabel(a) : "";
  }
  function syncPickerText() {
    if (document.activeElement !== $("account-search")) showChosenAccount();
  }

  $("account-search").addEventListener("focus", () => { $("account-search").select(); picker.active = -1; showPickerOptions(); });
  $("account-search").addEventListener("input", () => { picker.active = 0; showPickerOptions(); });
  // A click on the box that already has focus (after a choice closed the list) opens it again.
  $("account-search").addEventListener("click", () => { if ($("account-options").hidden) { picker.active = -1; showPickerOptions(); } });
  $("account-search").addEventListener("blur", () => { closePicker(); syncPickerText(); });
  $("account-search").addEventListener("keydown", (e) => {
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 }[e.key];
    if (step) {
      e.preventDefault();
      if ($("account-options").hidden) picker.active = 0;
      else picker.active = Math.max(0, Math.min(picker.matches.length - 1, picker.active + step));
      showPickerOptions();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (!$("account-options").hidden && picker.matches[picker.active]) chooseAccount(picker.matches[picker.active]);
    } else if (e.key === "Escape") {
      closePicker();
      showChosenAccount();
    }
  });
  $("account-select").addEventListener("change", syncPickerText);
  // ---- end searchable account picker ----
  $("accounts-refresh").addEventListener("click", () => { loadAccounts(); refreshHubStatus(); });

  // ---------------------------------------------------------------- music

  async function loadMusic() {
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

  // ---------------------------------------------------------------- folder navigator

  async function listDirs(path) {
    const list = $("dir-list");
    try {
      const data = await api("POST", "/api/list-dirs", { path });
      $("path-input").value = data.path;
      $("dir-up").disabled = data.parent === null;
      $("dir-up").dataset.parent = data.parent || "";
      list.innerHTML = "";
      if (!data.dirs.length) list.appendChild(el("li", { class: "muted small", text: "（没有子文件夹）" }));
      for (const name of data.dirs) {
        const full = data.path.replace(/\/$/, "") + "/" + name;
        list.appendChild(el("li", {}, [
          el("button", { type: "button", class: "dir", title: full, onclick: () => listDirs(full) }, [name]),
        ]));
      }
    } catch (e) {
      list.innerHTML = "";
      list.appendChild(el("li", { class: "message error", text: "无法列出文件夹：" + e.message }));
    }
  }

  $("dir-up").addEventListener("click", () => { const p = $("dir-up").dataset.parent; if (p) listDirs(p); });
  $("dir-open").addEventListener("click", () => listDirs($("path-input").value));
  $("path-input").addEventListener("keydown", (ev) => { if (ev.key === "Enter") { ev.preventDefault(); scan(); } });

  // ---------------------------------------------------------------- scan and selection

  function fmtSize(mb) { return mb >= 1024 ? (mb / 1024).toFixed(2) + " GB" : mb.toFixed(2) + " MB"; }

  async function scan() {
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
    $("scan-summary").textContent = `${s.root} · 共 ${s.count} 个视频，${s.groups.length} 个文件夹`;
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

  $("preview-close").addEventListener("click", () => {
    const video = $("preview-video");
    video.pause();
    video.removeAttribute("src");
    video.load();
    $("preview-box").hidden = true;
  });

  // Selected paths in the order the scan listed them.
  function selectedItems() {
    if (!state.scan) return [];
    const out = [];
    for (const g of state.scan.groups) for (const it of g.items) if (state.selected.has(it.path)) out.push({ group: g.folder, item: it });
    return out;
  }

  function updateSelection() {
    const items = selectedItems();
    const mb = items.reduce((n, x) => n + x.item.size_mb, 0);
    $("selection-count").textContent = items.length ? `已选 ${items.length} 个视频 · ${fmtSize(mb)}` : "未选择视频";
    schedulePreview();
  }

  $("scan-btn").addEventListener("click", scan);

  // ---------------------------------------------------------------- publish mode and schedule preview

  function publishMode() {
    const r = document.querySelector('input[name="publish-mode"]:checked');
    return r ? r.value : "schedule";
  }

  function syncModeFields() {
    $("first-at-field").classList.toggle("disabled", publishMode() === "now");
    $("first-at").disabled = publishMode() === "now";
    schedulePreview();
  }

  let previewTimer = null;
  function schedulePreview() {
    clearTimeout(previewTimer);
    previewTimer = setTimeout(runPreview, 250);
  }

  async function runPreview() {
    const box = $("schedule-preview");
    const count = selectedItems().length;
    if (publishMode() === "now") { box.textContent = count ? `提交后 ${count} 个视频全部立即发布` : ""; return; }
    if (!count) { box.textContent = ""; return; }
    const first = $("first-at").value || null;
    try {
      const p = await api("POST", "/api/preview-schedule", { count, first_schedule_at: first });
      if (!p.enabled) { box.textContent = "配置中未启用定时，视频将立即发布"; return; }
      const iv = p.interval_minutes ? `（间隔 ${p.interval_minutes[0]}–${p.interval_minutes[1]} 分钟，以实际提交为准）` : "";
      box.innerHTML = "";
      box.appendChild(el("div", { text: "计划发布时间（墨西哥城）" + iv }));
      box.appendChild(el("ol", { class: "times" }, p.times.map((t) => el("li", { text: t.replace("T", " ") }))));
    } catch (e) {
      box.textContent = "无法预览时间：" + e.message;
    }
  }

  for (const r of document.querySelectorAll('input[name="publish-mode"]')) r.addEventListener("change", syncModeFields);
  $("first-at").addEventListener("change", schedulePreview);

  // ---------------------------------------------------------------- submit

  let submitting = false;

  async function submit() {
    const msg = $("submit-message");
    clientLog("info", "submit_click_entered", { selected: state.selected.size, mode: publishMode() });
    if (submitting) return;
    const account = currentAccount();
    if (!account) {
      clientLog("warn", "submit_no_account", {});
      setMessage(msg, "请先选择账号", "error");
      return;
    }
    const chosen = selectedItems();
    if (!chosen.length) {
      clientLog("warn", "submit_no_items", {});
      setMessage(msg, "请先扫描并勾选要发布的视频", "error");
      return;
    }
    const mode = publishMode();
    const firstAt = $("first-at").value;
    if (mode === "schedule" && !firstAt) {
      clientLog("warn", "submit_no_first_time", {});
      setMessage(msg, "请选择首条发布时间，或改为立即发布", "error");
      return;
    }
    // The batch folder is made beside the folder the videos came from: the subfolder when every
    // chosen video lies in one, the scanned folder otherwise.
    const groups = new Set(chosen.map((c) => c.group));
    const root = state.scan.root;
    const only = groups.size === 1 ? [...groups][0] : ".";
    const sourceRoot = only === "." ? root : root.replace(/\/$/, "") + "/" + only;
    const music = $("music-select").value;
    const payload = {
      container_code: account.container_code,
      account_name: account.name,
      items: chosen.map((c) => ({ path: c.item.path })),
      caption: $("caption-input").value.trim() ? $("caption-input").value : null,
      source_root: sourceRoot,
      first_schedule_at: mode === "schedule" ? firstAt : null,
      music: music.startsWith("m:") ? music.slice(2) : null,
      skip_music: music === "__skip__",
      content_check: $("content-check").checked,
      publish_mode: mode,
    };
    submitting = true;
    $("submit-btn").disabled = true;
    setMessage(msg, "正在提交…", "info");
    clientLog("info", "submit_post_fired", { container_code: account.container_code, count: chosen.length, mode });
    try {
      let res;
      try {
        res = await api("POST", "/api/submit", payload);
      } catch (e) {
        // 409: some of the videos were already posted on this account; the operator may send them anyway.
        if (e.status !== 409) throw e;
        setMessage(msg, e.message, "error");
        if (!window.confirm(e.message + "\n\n仍然发布这些视频吗？")) return;
        payload.allow_repeat = true;
        res = await api("POST", "/api/submit", payload);
      }
      clientLog("info", "submit_post_ok", { job_id: res.job_id });
      setMessage(msg, `提交成功：批次 ${res.job_id}（${chosen.length} 个视频）已进入队列\n${res.path}`, "success");
      // The videos have moved into the batch folder: scan again so they cannot be sent twice.
      await scan();
    } catch (e) {
      clientLog("error", "submit_post_error", { status: e.status || 0, detail: e.message });
      setMessage(msg, "提交失败：" + e.message, "error");
    } finally {
      submitting = false;
      $("submit-btn").disabled = false;
    }
  }

  $("submit-btn").addEventListener("click", submit);

  // ---- monitoring (issue 7) ----
  // Progress of the worker: counters, accounts, days with their batches and videos, failure
  // categories with advice and screenshots, cancel, and diagnostics bundles. Refreshes itself and
  // keeps what the operator opened.

  // One entry per failure category of the server's classifier (same names, no more, no fewer).
  const ERROR_CATEGORY_META = {
    product_not_found: { label: "商品不在店铺", color: "red",
      advice: "文件名开头的商品 ID 不在该账号的店铺商品里。请换一个账号，或先把商品加入店铺；重试没有用。" },
    product_commit_stuck: { label: "商品选择卡住", color: "orange",
      advice: "确认商品后选择窗口没有关闭。通常重试即可；反复出现请看截图。" },
    music_tab_stuck: { label: "音乐切换失败", color: "yellow",
      advice: "收藏标签显示 0 首，标签没有切换过去。重试通常可以解决。" },
    music_not_found: { label: "音乐未收藏", color: "red",
      advice: "收藏列表已显示，但没有所选音乐。请在该账号的 TikTok 收藏里加入这首音乐（账号数据问题，不是故障）。" },
    post_interrupted: { label: "需核对是否已发布", color: "yellow",
      advice: "已点击发布，但程序在看到结果之前停止了。视频可能已经发出：请先到 TikTok 上确认，再决定是否重发。" },
    post_timeout: { label: "发布超时", color: "yellow",
      advice: "发布后没有等到成功提示，视频可能已经发出。请先到 TikTok 上确认，再决定是否重发。" },
    content_restricted: { label: "内容受限", color: "red",
      advice: "TikTok 标记了这个视频的内容，不会自动重试。请更换或修改视频。" },
    login_required: { label: "请重新登录", color: "yellow",
      advice: "该浏览器环境里的 TikTok 已退出登录。请在 HubStudio 中打开这个环境重新登录。" },
    captcha: { label: "验证码/风控", color: "yellow",
      advice: "出现了验证码或风控检查，需要人工在该账号的浏览器里处理。" },
    hubstudio_kernel: { label: "缺少浏览器内核", color: "orange",
      advice: "HubStudio 缺少该环境需要的浏览器内核。请在 HubStudio 中下载对应内核后重试。" },
    hubstudio_busy: { label: "浏览器启动失败", color: "orange",
      advice: "HubStudio 没能启动该账号的浏览器。请确认 HubStudio 正在运行、环境没有被占用，然后重试。" },
    unknown_dialog: { label: "未知弹窗", color: "orange",
      advice: "发布时被一个未识别的弹窗挡住。请看截图了解弹窗内容。" },
    tiktok_http_error: { label: "TikTok 请求错误", color: "orange",
      advice: "TikTok 页面返回了 HTTP 错误，通常是限流。请稍后再试。" },
    other: { label: "其他错误", color: "gray",
      advice: "未归入任何类别的错误，请查看原始错误信息。" },
    none: { label: "无错误信息", color: "gray", advice: "" },
  };

  const ACCOUNT_BADGES = {
    stuck: { label: "卡住", color: "red" },
    needs_resend: { label: "需重发", color: "orange" },
    running: { label: "运行中", color: "blue" },
    pending: { label: "排队中", color: "gray" },
    done: { label: "已完成", color: "green" },
    idle: { label: "空闲", color: "gray" },
  };
  const STATUS_TEXT = {
    pending: "排队中", running: "运行中", done: "已完成", failed: "失败", cancelled: "已取消",
    source_missing: "源文件夹丢失",
  };
  const REFRESH_MS = 10000;

  const mon = {
    open: new Set(),        // keys of opened day groups and batches
    closed: new Set(),      // day groups the operator closed (today is open by default)
    rawShown: new Set(),    // videos whose raw error text is shown
    messages: new Map(),    // job key -> {text, kind} of the last bundle action
    loading: false,
    timer: null,
    scope: "today",         // "today", "day" or "all"
  };

  function catMeta(cat) { return ERROR_CATEGORY_META[cat] || ERROR_CATEGORY_META.other; }
  function badge(text, color, title) {
    return el("span", { class: "mon-badge mon-" + color, text, title: title || null });
  }
  function statusBadge(st) {
    const color = { done: "green", failed: "red", running: "blue", cancelled: "gray", source_missing: "red" }[st] || "gray";
    return badge(STATUS_TEXT[st] || st, color);
  }
  function agoText(sec) {
    if (sec === null || sec === undefined) return "无记录";
    if (sec < 60) return sec + " 秒前";
    if (sec < 3600) return Math.floor(sec / 60) + " 分钟前";
    if (sec < 86400) return Math.floor(sec / 3600) + " 小时前";
    return Math.floor(sec / 86400) + " 天前";
  }
  function jobKey(b) { return b.area + "/" + b.job_id; }
  function jobPath(b) { return "/api/task/" + encodeURIComponent(b.area) + "/" + encodeURIComponent(b.job_id); }

  function progressBar(c) {
    const total = c.total || 0;
    const bar = el("div", { class: "mon-progress", title: `完成 ${c.done || 0} / 失败 ${c.failed || 0} / 运行 ${c.running || 0} / 排队 ${c.pending || 0}，共 ${total}` });
    for (const k of ["done", "failed", "running", "pending"]) {
      const n = c[k] || 0;
      if (total > 0 && n > 0) bar.appendChild(el("span", { class: "mon-seg mon-seg-" + k, style: `width:${(100 * n / total).toFixed(2)}%` }));
    }
    return bar;
  }
  function categoryChips(cats) {
    const wrap = el("span", { class: "mon-chips" });
    for (const [cat, n] of Object.entries(cats || {})) {
      const m = catMeta(cat);
      wrap.appendChild(badge(`${m.label} ×${n}`, m.color, m.advice));
    }
    return wrap;
  }
  function counter(label, value, sub) {
    return el("div", { class: "mon-counter" }, [
      el("div", { class: "mon-counter-value", text: String(value) }),
      el("div", { class: "mon-counter-label", text: label }),
      sub ? el("div", { class: "mon-counter-sub muted small", text: sub }) : null,
    ]);
  }

  function scopeQuery() {
    if (mon.scope === "all") return "all";
    if (mon.scope === "day" && $("mon-day").value) return $("mon-day").value;
    return null;
  }

  function renderOverview(o) {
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
        counter("视频", v.total || 0, `排队 ${v.pending || 0} · 运行 ${v.running || 0} · 完成 ${v.done || 0} · 失败 ${v.failed || 0}` + (v.cancelled ? ` · 取消 ${v.cancelled}` : "")),
      ]),
    ]);
  }

  function renderAccounts(data) {
    const list = el("div", { class: "mon-accounts" });
    if (!data.accounts.length) list.appendChild(el("p", { class: "muted", text: "还没有任何批次。" }));
    for (const a of data.accounts) {
      const b = ACCOUNT_BADGES[a.badge] || { label: a.badge, color: "gray" };
      list.appendChild(el("div", { class: "mon-account", "data-code": String(a.container_code), "data-badge": a.badge }, [
        el("div", { class: "mon-account-head" }, [
          el("strong", { text: a.account_name || String(a.container_code) }),
          el("span", { class: "muted small", text: " #" + a.container_code }),
          badge(b.label, b.color),
          el("span", { class: "spacer" }),
          el("span", { class: "muted small", title: a.last_activity || "", text: "最后活动：" + agoText(a.last_activity_seconds_ago) }),
        ]),
        progressBar(a),
        el("div", { class: "mon-account-foot small" }, [
          el("span", { text: `共 ${a.total} · 完成 ${a.done} · 失败 ${a.failed}` + (a.resent ? `（已重发 ${a.resent}）` : "") + ` · 运行 ${a.running} · 排队 ${a.pending} · 批次 ${a.batches.length}` }),
          categoryChips(a.fail_categories),
        ]),
      ]));
    }
    return list;
  }

  function renderVideo(b, v, idx) {
    const key = jobKey(b) + "#" + idx;
    const cells = [
      el("td", { class: "mon-file", text: v.filename, title: v.product_id ? "商品 ID " + v.product_id : null }),
      el("td", {}, [statusBadge(v.status)]),
      el("td", { class: "small", text: String(v.attempts || 0) }),
      el("td", { class: "small", text: v.scheduled_at ? v.scheduled_at.replace("T", " ") : "立即" }),
    ];
    const detail = el("td", { class: "mon-video-detail" });
    if (v.posted_url) detail.appendChild(el("a", { href: v.posted_url, target: "_blank", rel: "noopener", text: "查看作品" }));
    if (v.note) detail.appendChild(el("div", { class: "mon-video-note small", text: "⚠ " + v.note }));
    if (v.status === "failed") {
      const m = catMeta(v.error_category);
      const box = el("div", { class: "mon-failure", "data-category": v.error_category }, [
        badge(m.label, m.color),
        m.advice ? el("span", { class: "mon-advice small", text: m.advice }) : null,
      ]);
      if (v.error) {
        const raw = el("pre", { class: "mon-raw", text: v.error });
        raw.hidden = !mon.rawShown.has(key);
        const toggle = el("button", {
          type: "button", class: "link small mon-raw-toggle", text: raw.hidden ? "查看原始错误" : "隐藏原始错误",
          onclick: () => {
            raw.hidden = !raw.hidden;
            if (raw.hidden) mon.rawShown.delete(key); else mon.rawShown.add(key);
            toggle.textContent = raw.hidden ? "查看原始错误" : "隐藏原始错误";
          },
        });
        box.appendChild(toggle);
        box.appendChild(raw);
      }
      if (v.screenshot_url) {
        box.appendChild(el("img", {
          class: "mon-thumb", src: v.screenshot_url, alt: "失败截图", loading: "lazy", title: "点击查看大图",
          onclick: () => openShot(v.screenshot_url, v.filename),
        }));
      }
      detail.appendChild(box);
    }
    cells.push(detail);
    return el("tr", { class: "mon-video mon-video-" + v.status, "data-key": key }, cells);
  }

  // A batch's "下载日志包" link: fetched with progress instead of followed.
  function bundleDownloadLink(b, show, cls) {
    const url = jobPath(b) + "/log-bundle";
    return el("a", { class: cls, href: url, download: b.job_id + "_log.zip", text: "下载日志包",
      onclick: (e) => {
        e.preventDefault();
        clientLog("info", "log_bundle_download", { job_id: b.job_id });
        downloadWithProgress(url, b.job_id + "_log.zip", show);
      } });
  }

  function bundleActions(b) {
    const key = jobKey(b);
    const msg = el("div", { class: "message", role: "status" });
    const last = mon.messages.get(key);
    setMessage(msg, last ? last.text : "", last ? last.kind : "info");
    const show = (text, kind) => { mon.messages.set(key, { text, kind }); setMessage(msg, text, kind); };
    const actions = [el("a", { class: "button-like mon-open-detail", href: "#batch/" + encodeURIComponent(b.area) + "/" + encodeURIComponent(b.job_id), text: "批次详情" })];
    if (b.status === "pending" || b.status === "running") {
      actions.push(b.cancel_requested
        ? el("button", { type: "button", class: "mon-cancel", text: "取消中", disabled: true, title: "当前视频结束后生效" })
        : el("button", { type: "button", class: "mon-cancel", text: "取消批次", onclick: () => cancelBatch(b, show) }));
    }
    actions.push(bundleDownloadLink(b, show, "button-like mon-download"));
    const send = el("button", { type: "button", class: "mon-upload", text: "发送日志" });
    send.addEventListener("click", () => uploadBatchLog(b, send, show));
    actions.push(send);
    return [el("div", { class: "mon-actions" }, actions), msg];
  }

  function renderBatch(b, today) {
    const key = jobKey(b);
    const t = b.totals || {};
    const details = el("details", { class: "mon-batch", "data-job": b.job_id });
    details.open = mon.open.has(key);
    details.addEventListener("toggle", () => { if (details.open) mon.open.add(key); else mon.open.delete(key); });
    const counts = `完成 ${t.done || 0} · 失败 ${t.failed || 0} · 运行 ${t.running || 0} · 排队 ${t.pending || 0}` + (t.cancelled ? ` · 取消 ${t.cancelled}` : "");
    details.appendChild(el("summary", {}, [
      el("strong", { text: b.account_name }),
      statusBadge(b.status),
      el("span", { class: "muted small", text: (b.created_at || "").replace("T", " ") }),
      el("span", { class: "small", text: counts }),
      categoryChips(b.fail_categories),
      el("span", { class: "muted small mon-jobid", text: b.job_id }),
    ]));
    const rows = b.videos.map((v, i) => renderVideo(b, v, i));
    details.appendChild(el("table", { class: "mon-videos" }, [
      el("thead", {}, [el("tr", {}, ["视频", "状态", "次数", "计划时间", "详情"].map((h) => el("th", { text: h })))]),
      el("tbody", {}, rows.length ? rows : [el("tr", {}, [el("td", { colspan: "5", class: "muted", text: "没有视频" })])]),
    ]));
    for (const n of bundleActions(b)) details.appendChild(n);
    return details;
  }

  function renderDays(data) {
    const wrap = el("div", { class: "mon-days" });
    if (!data.dates.length) wrap.appendChild(el("p", { class: "muted", text: "所选范围内没有批次。" }));
    for (const g of data.dates) {
      const key = "day:" + g.date;
      const isToday = g.date === data.today;
      const details = el("details", { class: "mon-day", "data-date": g.date });
      details.open = isToday ? !mon.closed.has(key) : mon.open.has(key);
      details.addEventListener("toggle", () => {
        if (details.open) { mon.open.add(key); mon.closed.delete(key); } else { mon.open.delete(key); mon.closed.add(key); }
      });
      const t = g.totals || {};
      const label = g.date === "unknown" ? "日期未知" : g.date + (isToday ? "（今天）" : "");
      details.appendChild(el("summary", {}, [
        el("strong", { text: label }),
        el("span", { class: "small", text: `批次 ${g.batches.length} · 完成 ${t.done || 0} · 失败 ${t.failed || 0} · 运行 ${t.running || 0} · 排队 ${t.pending || 0}` + (t.cancelled ? ` · 取消 ${t.cancelled}` : "") }),
        categoryChips(g.fail_categories),
      ]));
      for (const b of g.batches) details.appendChild(renderBatch(b, data.today));
      wrap.appendChild(details);
    }
    return wrap;
  }

  // One line saying why nothing is being published and what to do, or nothing when all is well.
  function healthProblem(h) {
    if (!h) return null;
    if (h.session && h.session.required && !h.session.valid)
      return "登录已失效，发布已暂停：请重新登录（右上角退出后再登录），登录后自动继续。";
    if (h.hubstudio && !h.hubstudio.reachable)
      return "无法连接 HubStudio，批次保持排队：请打开 HubStudio 并确认已登录，恢复后自动继续。" +
        (h.hubstudio.error ? "（" + h.hubstudio.error + "）" : "");
    if (h.worker && h.worker.embedded && !h.worker.running)
      return "发布程序未在运行" + (h.worker.reason ? "（" + h.worker.reason + "）" : "") + "：请重新启动 Zentrel。";
    return null;
  }

  function showHealth(h) {
    const banner = $("health-banner");
    if (!banner) return;
    const problem = healthProblem(h);
    banner.hidden = !problem;
    if (!problem) return;
    const last = h.last_error ? `　最近错误 ${(h.last_error.at || "").replace("T", " ")}：${h.last_error.message}` : "";
    banner.textContent = problem + last;
  }

  async function refreshMonitoring() {
    if (mon.loading) return;
    mon.loading = true;
    const q = scopeQuery();
    const status = $("mon-status");
    try {
      const [ov, acc, days] = await Promise.all([
        api("GET", "/api/overview" + (q ? "?date=" + encodeURIComponent(q) : "")),
        api("GET", "/api/by-account"),
        api("GET", "/api/by-date" + (q !== "all" ? "?date=" + encodeURIComponent(q || mxLocalString(new Date()).slice(0, 10)) : "")),
      ]);
      updateInPlace($("mon-overview"), renderOverview(ov));
      showHealth(ov.health);
      updateAccountFilter(acc);
      updateInPlace($("mon-accounts"), renderAccounts(onlyFilteredAccount(acc)));
      updateInPlace($("mon-days"), renderDays(onlyFilteredAccount(days)));
      status.textContent = "更新于 " + (days.now || "").replace("T", " ") + "（墨西哥城时间）";
      status.className = "muted small";
      status.dataset.refreshes = String(Number(status.dataset.refreshes || 0) + 1);
    } catch (e) {
      status.textContent = "刷新失败：" + e.message;
      status.className = "small mon-error";
    } finally {
      mon.loading = false;
    }
  }

  async function cancelBatch(b, show) {
    if (!window.confirm(`确定取消批次 ${b.job_id} 吗？\n已发布的视频保持不变，其余视频将被取消。`)) return;
    clientLog("info", "cancel_click", { job_id: b.job_id });
    try {
      await api("POST", jobPath(b) + "/cancel");
      show("已请求取消，当前视频结束后生效。", "success");
    } catch (e) {
      show("取消失败：" + e.message, "error");
    }
    refreshMonitoring();
  }

  // Upload answers are shown as they come, including a 401 (no redirect: the text says what to do).
  async function postForResult(path) {
    const r = await fetch(path, { method: "POST", credentials: "same-origin" });
    let payload = null;
    try { payload = await r.json(); } catch (e) { payload = null; }
    if (!r.ok) throw new ApiError(r.status, detailText(payload, r.status));
    return payload;
  }

  async function uploadBatchLog(b, button, show) {
    button.disabled = true;
    show("正在打包并发送日志…", "info");
    clientLog("info", "upload_log_click", { job_id: b.job_id });
    try {
      const res = await postForResult(jobPath(b) + "/upload-log");
      const saved = res.server_response && res.server_response.saved;
      show("日志已发送" + (saved ? "，服务器保存为 " + saved : ""), "success");
    } catch (e) {
      show(`发送失败（${e.status || "网络"}）：${e.message}`, "error");
    } finally {
      button.disabled = false;
    }
  }

  async function uploadAppLog() {
    const button = $("mon-app-log");
    const msg = $("mon-app-log-msg");
    button.disabled = true;
    setMessage(msg, "正在打包应用日志（最近 24 小时）并发送…", "info");
    clientLog("info", "upload_app_log_click", {});
    try {
      const res = await postForResult("/api/upload-app-log");
      const saved = res.server_response && res.server_response.saved;
      setMessage(msg, `应用日志已发送：${res.batch_id}` + (saved ? `，服务器保存为 ${saved}` : ""), "success");
    } catch (e) {
      setMessage(msg, `发送失败（${e.status || "网络"}）：${e.message}`, "error");
    } finally {
      button.disabled = false;
    }
  }

  // ---- bundle download with progress ----
  // Fetches the bundle while saying how much has arrived, then saves it under `filename`; an error
  // answer is shown as the error it is instead of being saved.
  async function downloadWithProgress(url, filename, show) {
    show("正在打包日志…", "info");
    try {
      let r = await fetch(url, { credentials: "same-origin" });
      if (r.status === 401 && (await signInAgain())) r = await fetch(url, { credentials: "same-origin" });
      if (!r.ok) {
        let payload = null;
        try { payload = await r.json(); } catch (e) { payload = null; }
        throw new ApiError(r.status, detailText(payload, r.status));
      }
      const total = Number(r.headers.get("Content-Length")) || 0;
      const parts = [];
      let received = 0;
      const reader = r.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        received += value.length;
        const mb = (received / 1048576).toFixed(1);
        show(total ? `正在下载日志包… ${mb} / ${(total / 1048576).toFixed(1)} MB` : `正在下载日志包… ${mb} MB`, "info");
      }
      const link = el("a", { href: URL.createObjectURL(new Blob(parts, { type: "application/zip" })), download: filename });
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      show(`日志包已下载（${(received / 1048576).toFixed(1)} MB）`, "success");
    } catch (e) {
      show(`下载失败（${e.status || "网络"}）：${e.message}`, "error");
    }
  }
  // ---- end bundle download with progress ----

  function openShot(url, name) {
    const box = $("mon-lightbox");
    $("mon-lightbox-img").src = url;
    $("mon-lightbox-cap").textContent = name || "";
    $("mon-lightbox-open").href = url;
    box.hidden = false;
  }

  // ---- monitoring: filter by account ----
  // One account's rows in the account and day views ("" shows every account); the counters above
  // stay those of the whole scope.
  function updateAccountFilter(acc) {
    const sel = $("mon-account-filter");
    if (!sel) return;
    const fresh = el("select", {}, [el("option", { value: "", text: "全部账号" }),
      ...acc.accounts.map((a) => el("option", { value: String(a.container_code), text: `${a.account_name || a.container_code} (${a.container_code})` }))]);
    if (sel.value && !acc.accounts.some((a) => String(a.container_code) === sel.value)) {
      fresh.appendChild(el("option", { value: sel.value, text: sel.value }));
    }
    updateChildren(sel, fresh);
  }
  function onlyFilteredAccount(data) {
    const sel = $("mon-account-filter");
    const code = sel ? sel.value : "";
    if (!code) return data;
    if (data.accounts) return { ...data, accounts: data.accounts.filter((a) => String(a.container_code) === code) };
    const dates = data.dates
      .map((g) => ({ ...g, batches: g.batches.filter((b) => String(b.container_code) === code) }))
      .filter((g) => g.batches.length);
    return { ...data, dates };
  }
  function setupAccountFilter() {
    const toolbar = document.querySelector("#monitoring-root .mon-toolbar");
    if (!toolbar) return;
    const sel = el("select", { id: "mon-account-filter", title: "只看一个账号" }, [el("option", { value: "", text: "全部账号" })]);
    sel.addEventListener("change", refreshMonitoring);
    toolbar.insertBefore(el("label", { class: "check nowrap" }, ["账号 ", sel]), toolbar.querySelector(".spacer"));
  }
  // ---- end monitoring: filter by account ----

  // ---- monitoring: in-place updates ----
  // A poll brings the shown views in line with the fresh rendering while keeping every node that
  // stands for the same thing (an account, a day, a batch, a video row), so open panels, selected
  // text and loaded thumbnails survive. Nodes match by tag and key (data-key, data-job, data-code,
  // data-date, or else their class); a node's listeners belong to what it stands for, so a reused
  // node keeps its own.
  function sameThingKey(n) {
    if (n.nodeType !== 1) return "#" + n.nodeType;
    const d = n.dataset;
    const key = d.key || d.job || d.code || d.date;
    return n.tagName + "|" + (key ? "=" + key : n.className);
  }
  function updateNode(old, fresh) {
    if (old.nodeType !== 1) {
      if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
      return;
    }
    for (const a of Array.from(old.attributes)) if (!fresh.hasAttribute(a.name)) old.removeAttribute(a.name);
    for (const a of Array.from(fresh.attributes)) if (old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
    updateChildren(old, fresh);
  }
  function updateChildren(target, fresh) {
    const spare = new Map();
    for (const c of Array.from(target.childNodes)) {
      const k = sameThingKey(c);
      if (!spare.has(k)) spare.set(k, []);
      spare.get(k).push(c);
    }
    let at = 0;
    for (const f of Array.from(fresh.childNodes)) {
      const list = spare.get(sameThingKey(f));
      let node = list && list.shift();
      if (node) updateNode(node, f); else node = f;
      if (target.childNodes[at] !== node) target.insertBefore(node, target.childNodes[at] || null);
      at++;
    }
    while (target.childNodes.length > at) target.removeChild(target.lastChild);
  }
  function updateInPlace(container, rendered) {
    const holder = document.createElement("div");
    holder.appendChild(rendered);
    updateChildren(container, holder);
  }
  // ---- end monitoring: in-place updates ----

  function setupMonitoring() {
    const root = $("monitoring-root");
    if (!root) return;
    root.replaceChildren(
      el("div", { class: "mon-toolbar" }, [
        el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "today", checked: true }), " 今天"]),
        el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "day" }), " 指定日期 ",
          el("input", { id: "mon-day", type: "date" })]),
        el("label", { class: "check" }, [el("input", { type: "radio", name: "mon-scope", value: "all" }), " 全部"]),
        el("span", { class: "spacer" }),
        el("label", { class: "check" }, [el("input", { id: "mon-auto", type: "checkbox", checked: true }), " 自动刷新"]),
        el("button", { id: "mon-refresh", type: "button", text: "刷新" }),
        el("button", { id: "mon-app-log", type: "button", text: "发送应用日志" }),
      ]),
      el("div", { id: "mon-app-log-msg", class: "message", role: "status", hidden: true }),
      el("div", { id: "mon-status", class: "muted small" }),
      el("div", { id: "mon-overview", class: "mon-section" }),
      el("h3", { text: "账号" }),
      el("div", { id: "mon-accounts", class: "mon-section" }),
      el("h3", { text: "按日期" }),
      el("div", { id: "mon-days", class: "mon-section" }),
      el("div", { id: "mon-lightbox", class: "mon-lightbox", hidden: true }, [
        el("div", { class: "mon-lightbox-inner" }, [
          el("div", { class: "row" }, [
            el("span", { id: "mon-lightbox-cap", class: "small" }),
            el("span", { class: "spacer" }),
            el("a", { id: "mon-lightbox-open", target: "_blank", rel: "noopener", text: "新窗口打开" }),
            el("button", { id: "mon-lightbox-close", type: "button", text: "关闭" }),
          ]),
          el("img", { id: "mon-lightbox-img", alt: "截图大图" }),
        ]),
      ]),
    );
    for (const r of document.querySelectorAll('input[name="mon-scope"]')) {
      r.addEventListener("change", () => { mon.scope = r.value; refreshMonitoring(); });
    }
    $("mon-day").addEventListener("change", () => {
      mon.scope = "day";
      document.querySelector('input[name="mon-scope"][value="day"]').checked = true;
      refreshMonitoring();
    });
    $("mon-refresh").addEventListener("click", refreshMonitoring);
    setupAccountFilter();
    $("mon-app-log").addEventListener("click", uploadAppLog);
    const box = $("mon-lightbox");
    box.addEventListener("click", (e) => { if (e.target === box || e.target.id === "mon-lightbox-close") box.hidden = true; });
    document.addEventListener("keydown", (e) => { if (e.key === "Escape") box.hidden = true; });
    const schedule = () => {
      clearInterval(mon.timer);
      mon.timer = $("mon-auto").checked ? setInterval(() => { if (!document.hidden) refreshMonitoring(); }, REFRESH_MS) : null;
    };
    $("mon-auto").addEventListener("change", schedule);
    schedule();
    refreshMonitoring();
  }

  setupMonitoring();
  // ---- end monitoring ----

  // ---- shared with detail.js (batch page, resend, calendar, pre-flight) ----
  window.ZentrelUI = {
    api, el, badge, statusBadge, catMeta, clientLog, setMessage, defaultFirstAt, STATUS_TEXT,
    selectedPaths: () => selectedItems().map((x) => x.item.path),
    accountCode: () => { const a = currentAccount(); return a ? a.container_code : null; },
    refreshMonitoring: () => refreshMonitoring(),
    bundleDownloadLink, uploadBatchLog,
  };
  // ---- end shared ----
  // ---- rehearsal ----
  // "试运行" per account: the worker runs the upload flow on a sample video up to the moment before
  // Post and closes the tab; the report lists each step with its time and screenshot.

  const REHEARSAL_POLL_MS = 3000;
  const rehearsal = { timers: {} };

  function rehearsalPath(code) { return "/api/accounts/" + encodeURIComponent(code) + "/rehearsal"; }

  function rehearsalStateText(st) {
    return { pending: "排队中…", running: "试运行中…", finished: "", none: "尚未试运行" }[st] || st;
  }

  function renderRehearsalReport(box, data) {
    box.innerHTML = "";
    const report = data.report;
    const busy = data.state === "pending" || data.state === "running";
    if (busy) box.appendChild(el("p", { class: "muted small", text: rehearsalStateText(data.state) }));
    if (!report) {
      if (!busy) box.appendChild(el("p", { class: "muted small", text: rehearsalStateText("none") }));
      return;
    }
    box.appendChild(el("p", { class: "small" }, [
      badge(report.ok ? "通过" : "失败", report.ok ? "green" : "red"),
      el("span", { class: "muted", text: ` 上次试运行 ${report.started_at} → ${report.finished_at}` }),
    ]));
    const table = el("table", { class: "rehearsal-steps" });
    table.appendChild(el("tr", {}, ["步骤", "结果", "时间", "用时", "截图"].map((h) => el("th", { text: h }))));
    for (const step of report.steps || []) {
      const shot = step.screenshot_url
        ? el("a", { href: step.screenshot_url, target: "_blank", rel: "noopener" },
          [el("img", { src: step.screenshot_url, alt: step.name, class: "rehearsal-thumb", loading: "lazy" })])
        : el("span", { class: "muted", text: "—" });
      const result = step.status === "ok" ? badge("ok", "green") : badge("failed", "red", step.error || "");
      const row = el("tr", { class: "rehearsal-step " + step.status }, [
        el("td", { text: step.name }),
        el("td", {}, [result]),
        el("td", { text: step.at }),
        el("td", { text: step.seconds + " s" }),
        el("td", {}, [shot]),
      ]);
      table.appendChild(row);
      if (step.error) table.appendChild(el("tr", { class: "rehearsal-error" }, [el("td", { colspan: "5", text: step.error })]));
    }
    box.appendChild(table);
  }

  async function refreshRehearsal(code) {
    const box = document.querySelector(`.rehearsal-report[data-code="${code}"]`);
    const button = document.querySelector(`.rehearsal-btn[data-code="${code}"]`);
    if (!box) return;
    clearTimeout(rehearsal.timers[code]);
    let data;
    try {
      data = await api("GET", rehearsalPath(code));
    } catch (e) {
      box.textContent = "无法读取试运行报告：" + e.message;
      return;
    }
    renderRehearsalReport(box, data);
    const busy = data.state === "pending" || data.state === "running";
    if (button) button.disabled = busy;
    if (busy) rehearsal.timers[code] = setTimeout(() => refreshRehearsal(code), REHEARSAL_POLL_MS);
  }

  async function startRehearsal(code) {
    const button = document.querySelector(`.rehearsal-btn[data-code="${code}"]`);
    if (button) button.disabled = true;
    clientLog("info", "rehearsal_requested", { container_code: code });
    try {
      await api("POST", rehearsalPath(code), {});
    } catch (e) {
      if (button) button.disabled = false;
      const box = document.querySelector(`.rehearsal-report[data-code="${code}"]`);
      if (box) box.textContent = "试运行请求失败：" + e.message;
      return;
    }
    refreshRehearsal(code);
  }

  // Only the account chosen in the form: with hundreds of environments one report each would mean
  // hundreds of requests on every load.
  function renderRehearsalAccounts() {
    const root = $("rehearsal-root");
    if (!root) return;
    root.innerHTML = "";
    const a = currentAccount();
    if (!a) {
      root.appendChild(el("p", { class: "muted", text: state.accounts.length ? "先在上方选择账号" : "没有可用的环境" }));
      return;
    }
    const code = String(a.container_code);
    const button = el("button", { type: "button", class: "rehearsal-btn", "data-code": code, text: "试运行" });
    button.addEventListener("click", () => startRehearsal(code));
    root.appendChild(el("div", { class: "rehearsal-account", "data-code": code }, [
      el("div", { class: "row" }, [el("strong", { text: `${a.name} (${code})` }), el("div", { class: "spacer" }), button]),
      el("div", { class: "rehearsal-report", "data-code": code }),
    ]));
    refreshRehearsal(code);
  }

  document.addEventListener("zentrel:accounts", renderRehearsalAccounts);
  $("account-select").addEventListener("change", renderRehearsalAccounts);
  // ---- end rehearsal ----

  // ---------------------------------------------------------------- start

  $("caption-input").value = DEFAULTS.caption;
  $("first-at").value = defaultFirstAt();
  showMxNow();
  setInterval(showMxNow, 30000);
  followClockWithFirstAt();
  syncModeFields();
  loadHeader();
  loadAccounts();
  $("path-input").value = DEFAULTS.scan;
  listDirs(DEFAULTS.scan);
})();
