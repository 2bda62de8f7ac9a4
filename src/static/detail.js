// One batch's page (a drawer opened by "#batch/<area>/<job_id>"), sending failed videos again, the
// week calendar and the intake pre-flight. Uses the helpers app.js shares as window.ZentrelUI.
(function () {
  "use strict";

  const ui = window.ZentrelUI;
  if (!ui) return;
  const { api, el, badge, statusBadge, catMeta, clientLog, setMessage, bundleDownloadLink, uploadBatchLog } = ui;
  const $ = (id) => document.getElementById(id);
  const enc = encodeURIComponent;
  const FINISHED = ["done", "failed", "cancelled"];

  function taskPath(area, jobId) { return "/api/task/" + enc(area) + "/" + enc(jobId); }
  function batchHash(area, jobId) { return "#batch/" + enc(area) + "/" + enc(jobId); }
  function when(t) { return t ? t.replace("T", " ") : "立即"; }

  // ------------------------------------------------------------------ batch drawer

  const drawer = { area: null, jobId: null, resend: null };

  function closeDrawer() {
    $("batch-drawer").hidden = true;
    drawer.area = drawer.jobId = null;
    if (location.hash.startsWith("#batch/")) history.replaceState(null, "", location.pathname + location.search);
  }

  function openFromHash() {
    const m = /^#batch\/([^/]+)\/([^/]+)$/.exec(location.hash);
    if (!m) { if (!$("batch-drawer").hidden) closeDrawer(); return; }
    drawer.area = decodeURIComponent(m[1]);
    drawer.jobId = decodeURIComponent(m[2]);
    loadDetail();
  }

  function shotViewer(shot) {
    const box = $("detail-lightbox");
    $("detail-lightbox-img").src = shot.url;
    $("detail-lightbox-cap").textContent = shot.label;
    box.hidden = false;
  }

  function settingsBlock(d) {
    const s = d.settings;
    const music = s.skip_music ? "不加音乐" : (s.music_name || "（未选择）");
    const rows = [
      ["账号", `${d.account_name} #${d.container_code}`],
      ["创建时间", when(d.created_at)],
      ["音乐", music],
      ["内容检查", s.content_check ? "开启" : "关闭"],
      ["首条发布时间", when(s.first_scheduled_at)],
      ["商品 ID", s.product_ids.length ? s.product_ids.join("、") : "无"],
    ];
    return el("div", { class: "detail-settings" }, [
      el("dl", {}, rows.flatMap(([k, v]) => [el("dt", { text: k }), el("dd", { text: v })])),
      el("div", { class: "small muted", text: "文案" }),
      el("pre", { class: "detail-caption", text: s.caption || "" }),
    ]);
  }

  function videoRow(d, v) {
    const info = el("td", { class: "detail-info" });
    if (v.posted_url) info.appendChild(el("a", { href: v.posted_url, target: "_blank", rel: "noopener", text: "查看作品" }));
    if (v.status === "failed") {
      const m = catMeta(v.error_category);
      info.appendChild(el("div", { class: "detail-failure", "data-category": v.error_category }, [
        badge(m.label, m.color),
        m.advice ? el("span", { class: "small detail-hint", text: m.advice }) : null,
        v.error ? el("pre", { class: "detail-error", text: v.error }) : null,
      ]));
    }
    if (v.resent_to) {
      info.appendChild(el("div", { class: "small detail-resent" }, [
        "已重发到 ",
        el("a", { href: batchHash("incoming", v.resent_to.job_id), text: v.resent_to.job_id }),
        v.resent_to.filename ? `（${v.resent_to.filename}）` : "",
      ]));
    }
    if (v.screenshots.length) {
      info.appendChild(el("div", { class: "detail-shots" }, v.screenshots.map((s) => el("figure", { class: "detail-shot" }, [
        el("img", { src: s.url, alt: s.label, loading: "lazy", title: "点击查看大图", onclick: () => shotViewer(s) }),
        el("figcaption", { class: "small", text: s.label }),
      ]))));
    }
    return el("tr", { class: "detail-video", "data-status": v.status }, [
      el("td", { class: "mon-file", text: v.filename }),
      el("td", {}, [statusBadge(v.status)]),
      el("td", { class: "small", text: String(v.attempts) }),
      el("td", { class: "small", text: when(v.scheduled_at) }),
      info,
    ]);
  }

  function actionsBlock(d) {
    const msg = el("div", { id: "detail-message", class: "message", role: "status", hidden: true });
    const path = taskPath(d.area, d.job_id);
    const buttons = [];
    if (d.cancellable) {
      buttons.push(el("button", { id: "detail-cancel", type: "button", text: "取消批次", onclick: async () => {
        if (!window.confirm(`确定取消批次 ${d.job_id} 吗？\n已发布的视频保持不变，其余视频将被取消。`)) return;
        clientLog("info", "detail_cancel_click", { job_id: d.job_id });
        try { await api("POST", path + "/cancel"); setMessage(msg, "已请求取消，当前视频结束后生效。", "success"); }
        catch (e) { setMessage(msg, "取消失败：" + e.message, "error"); }
        loadDetail();
      } }));
    } else if (d.cancel_requested && !FINISHED.includes(d.status)) {
      buttons.push(el("span", { class: "small muted", text: "取消中" }));
    }
    // The same download and upload as the progress view: progress while the bundle is built and
    // sent, an error answer shown as an error, a lapsed session signed in again in place.
    const show = (text, kind) => setMessage(msg, text, kind);
    const download = bundleDownloadLink(d, show, "button-like");
    download.id = "detail-download";
    buttons.push(download);
    const send = el("button", { id: "detail-upload", type: "button", text: "发送日志" });
    send.addEventListener("click", () => uploadBatchLog(d, send, show));
    buttons.push(send);
    if (FINISHED.includes(d.status) && d.resendable > 0) {
      buttons.push(el("button", { id: "detail-resend", type: "button", class: "primary", text: `重发失败视频（${d.resendable}）`,
        onclick: () => previewResend(d) }));
    }
    return [el("div", { class: "detail-actions" }, buttons), msg, el("div", { id: "detail-resend-box" })];
  }

  const RESEND_STATE = {
    ready: ["可以重发", "green"], unknown: ["结果未知", "yellow"], posted: ["已发布过，不会重发", "red"], gone: ["文件已不在", "gray"],
  };

  async function previewResend(d) {
    const box = $("detail-resend-box");
    box.replaceChildren(el("p", { class: "muted small", text: "正在核对发布记录…" }));
    let plan;
    try { plan = await api("GET", taskPath(d.area, d.job_id) + "/resend"); }
    catch (e) { box.replaceChildren(el("p", { class: "message error", text: "无法核对：" + e.message })); return; }
    const c = plan.counts;
    const unknownBox = el("input", { id: "resend-unknown", type: "checkbox" });
    const firstAt = el("input", { id: "resend-first-at", type: "datetime-local", step: "60", value: ui.defaultFirstAt() });
    const mode = (v, checked) => el("input", { type: "radio", name: "resend-mode", value: v, checked });
    const msg = el("div", { class: "message", role: "status", hidden: true });
    const go = el("button", { id: "resend-confirm", type: "button", class: "primary", text: "创建重发批次" });
    const sync = () => { go.disabled = c.ready + (unknownBox.checked ? c.unknown : 0) === 0; };
    unknownBox.addEventListener("change", sync);
    sync();
    go.addEventListener("click", async () => {
      const publishMode = box.querySelector('input[name="resend-mode"]:checked').value;
      go.disabled = true;
      clientLog("info", "resend_click", { job_id: d.job_id, include_unknown: unknownBox.checked });
      try {
        const r = await api("POST", taskPath(d.area, d.job_id) + "/resend", {
          publish_mode: publishMode, first_schedule_at: publishMode === "now" ? null : firstAt.value, include_unknown: unknownBox.checked,
        });
        msg.hidden = false;
        msg.className = "message success";
        msg.replaceChildren(`已创建新批次（${r.moved.length} 个视频）：`, el("a", { id: "resend-new-batch", href: batchHash("incoming", r.job_id), text: r.job_id }));
        ui.refreshMonitoring();
        loadCalendar();
      } catch (e) {
        setMessage(msg, "重发失败：" + e.message, "error");
        go.disabled = false;
      }
    });
    box.replaceChildren(el("div", { class: "detail-resend" }, [
      el("div", { class: "small", text: `同一账号、同样的文案、音乐和内容检查。可以重发 ${c.ready} 个 · 结果未知 ${c.unknown} 个 · 已发布过 ${c.posted} 个 · 文件已不在 ${c.gone} 个` }),
      el("ul", { class: "detail-resend-list" }, plan.videos.map((v) => el("li", { "data-state": v.state }, [
        el("span", { class: "mon-file", text: v.filename }), badge(...RESEND_STATE[v.state]),
        v.note ? el("span", { class: "small muted", text: v.note }) : null,
      ]))),
      c.unknown ? el("label", { class: "check" }, [unknownBox, ` 也重发结果未知的 ${c.unknown} 个视频（我已在 TikTok 上确认它们没有发出）`]) : null,
      el("div", { class: "row" }, [
        el("label", { class: "check" }, [mode("now", false), " 立即发布"]),
        el("label", { class: "check" }, [mode("schedule", true), " 定时发布，首条时间（墨西哥城）"]), firstAt,
      ]),
      el("div", { class: "row" }, [go]),
      msg,
    ]));
  }

  async function loadDetail() {
    const box = $("batch-drawer");
    const area = drawer.area, jobId = drawer.jobId;
    box.hidden = false;
    let d;
    try { d = await api("GET", taskPath(area, jobId) + "/detail"); }
    catch (e) {
      // A batch linked from the calendar or a resend note may have finished and moved on since.
      if (e.status === 404 && area === "incoming") {
        history.replaceState(null, "", batchHash("done", jobId));
        drawer.area = "done";
        return loadDetail();
      }
      box.replaceChildren(el("div", { class: "drawer-inner" }, [
        el("div", { class: "row" }, [el("strong", { text: jobId }), el("span", { class: "spacer" }),
          el("button", { type: "button", class: "drawer-close", text: "关闭", onclick: closeDrawer })]),
        el("p", { class: "message error", text: "无法打开批次：" + e.message }),
      ]));
      return;
    }
    if (drawer.jobId !== jobId) return;  // another batch was opened meanwhile
    box.replaceChildren(el("div", { class: "drawer-inner", "data-job": d.job_id }, [
      el("div", { class: "row drawer-head" }, [
        el("strong", { text: d.account_name }), statusBadge(d.status),
        el("span", { class: "muted small", text: d.job_id }), el("span", { class: "spacer" }),
        el("button", { type: "button", class: "drawer-close", text: "关闭", onclick: closeDrawer }),
      ]),
      d.error ? el("p", { class: "message error", text: d.error }) : null,
      settingsBlock(d),
      ...actionsBlock(d),
      el("table", { class: "mon-videos detail-videos" }, [
        el("thead", {}, [el("tr", {}, ["视频", "状态", "次数", "计划时间", "详情"].map((h) => el("th", { text: h })))]),
        el("tbody", {}, d.videos.map((v) => videoRow(d, v))),
      ]),
      el("div", { id: "detail-lightbox", class: "mon-lightbox", hidden: true, onclick: (e) => { if (e.target.id !== "detail-lightbox-img") e.currentTarget.hidden = true; } }, [
        el("div", { class: "mon-lightbox-inner" }, [
          el("div", { class: "row" }, [el("span", { id: "detail-lightbox-cap", class: "small" }), el("span", { class: "spacer" }),
            el("button", { type: "button", text: "关闭" })]),
          el("img", { id: "detail-lightbox-img", alt: "截图大图" }),
        ]),
      ]),
    ]));
  }

  window.addEventListener("hashchange", openFromHash);
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || $("batch-drawer").hidden) return;
    const lb = $("detail-lightbox");
    if (lb && !lb.hidden) lb.hidden = true; else closeDrawer();
  });

  // ------------------------------------------------------------------ calendar

  const cal = { week: null };
  const WEEKDAYS = ["一", "二", "三", "四", "五", "六", "日"];

  function postChip(p) {
    const color = { done: "green", failed: "red", running: "blue", cancelled: "gray" }[p.status] || "gray";
    return el("a", {
      class: "cal-post mon-" + color, href: batchHash(p.area, p.job_id), "data-status": p.status,
      title: `${p.filename} · ${ui.STATUS_TEXT[p.status] || p.status}` + (p.status === "failed" ? " · " + catMeta(p.error_category).label : ""),
    }, [el("span", { class: "cal-time", text: p.at.slice(11, 16) }), " ", el("span", { text: p.filename })]);
  }

  async function loadCalendar(week) {
    const root = $("calendar-root");
    if (!root) return;
    if (week !== undefined) cal.week = week;
    let c;
    try { c = await api("GET", "/api/calendar" + (cal.week ? "?week_start=" + enc(cal.week) : "")); }
    catch (e) { root.replaceChildren(el("p", { class: "message error", text: "日历读取失败：" + e.message })); return; }
    cal.week = c.week_start;
    const head = el("tr", {}, [el("th", { text: "账号" }), ...c.days.map((d, i) =>
      el("th", { class: d === c.today ? "cal-today" : null, text: `周${WEEKDAYS[i]} ${d.slice(5)}` }))]);
    const rows = c.accounts.map((a) => el("tr", { "data-code": String(a.container_code) }, [
      el("th", { class: "cal-account", text: a.account_name || String(a.container_code) }),
      ...c.days.map((d) => el("td", { class: d === c.today ? "cal-today" : null }, a.posts.filter((p) => p.day === d).map(postChip))),
    ]));
    root.replaceChildren(
      el("div", { class: "row cal-toolbar" }, [
        el("button", { id: "cal-prev", type: "button", text: "上一周", onclick: () => loadCalendar(c.prev) }),
        el("button", { id: "cal-this", type: "button", text: "本周", onclick: () => loadCalendar(null) }),
        el("button", { id: "cal-next", type: "button", text: "下一周", onclick: () => loadCalendar(c.next) }),
        el("strong", { id: "cal-range", text: `${c.days[0]} — ${c.days[6]}` }),
      ]),
      el("div", { class: "cal-scroll" }, [el("table", { class: "cal-week" }, [el("thead", {}, [head]),
        el("tbody", {}, rows.length ? rows : [el("tr", {}, [el("td", { colspan: "8", class: "muted", text: "这一周没有发布" })])])])]),
    );
  }

  // ------------------------------------------------------------------ intake pre-flight

  let preflightTimer = null;
  let preflightSeq = 0;

  async function runPreflight() {
    const box = $("preflight");
    if (!box) return;
    const paths = ui.selectedPaths();
    if (!paths.length) { box.hidden = true; return; }
    const seq = ++preflightSeq;
    let r;
    try {
      r = await api("POST", "/api/preflight", { container_code: ui.accountCode(), caption: $("caption-input").value, paths });
    } catch (e) { return; }  // the submit answer still says what is wrong
    if (seq !== preflightSeq) return;
    const lines = [];
    for (const p of r.caption.problems) lines.push(el("li", { class: p.blocking ? "blocking" : "warning", text: "文案：" + p.message }));
    for (const f of r.files) for (const p of f.problems) {
      lines.push(el("li", { class: p.blocking ? "blocking" : "warning", "data-code": p.code, text: `${f.filename}：${p.message}` }));
    }
    box.hidden = !lines.length;
    box.replaceChildren(
      el("strong", { text: r.ok ? "提交前请注意：" : "以下问题会让提交被拒绝：" }),
      el("ul", {}, lines),
    );
    box.dataset.ok = String(r.ok);
  }

  function schedulePreflight() {
    clearTimeout(preflightTimer);
    preflightTimer = setTimeout(runPreflight, 300);
  }

  document.addEventListener("change", (e) => {
    const t = e.target;
    if (t.classList && (t.classList.contains("video-check") || t.classList.contains("group-all") || t.id === "account-select")) schedulePreflight();
  });
  const caption = $("caption-input");
  if (caption) caption.addEventListener("input", schedulePreflight);

  // ------------------------------------------------------------------ start

  loadCalendar();
  openFromHash();
})();
