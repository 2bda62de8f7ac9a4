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
    const r = await fetch(path, init);
    if (r.status === 401 && path.indexOf("/api/auth/") !== 0) {
      window.location.href = "/login";
      throw new ApiError(401, "未登录");
    }
    let payload = null;
    const type = r.headers.get("Content-Type") || "";
    if (type.indexOf("application/json") >= 0) {
      try { payload = await r.json(); } catch (e) { payload = null; }
    }
    if (!r.ok) throw new ApiError(r.status, detailText(payload, r.status));
    return payload;
  }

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
          el("button", { type: "button", class: "dir", title: full, onclick: () => listDirs(full) }, ["📁 " + name]),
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
      const res = await api("POST", "/api/submit", payload);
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
  // ---- end monitoring ----

  // ---------------------------------------------------------------- start

  $("caption-input").value = DEFAULTS.caption;
  $("first-at").value = defaultFirstAt();
  showMxNow();
  setInterval(showMxNow, 30000);
  syncModeFields();
  loadHeader();
  loadAccounts();
  $("path-input").value = DEFAULTS.scan;
  listDirs(DEFAULTS.scan);
})();
