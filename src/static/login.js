// Sign-in page: posts the name and password to /api/auth/login, which sets the session cookie.
(function () {
  "use strict";
  const form = document.getElementById("login-form");
  const msg = document.getElementById("login-message");
  const button = document.getElementById("login-submit");

  function show(text, kind) {
    msg.textContent = text;
    msg.className = "message " + (kind || "error");
    msg.hidden = !text;
  }

  function detailText(body, status) {
    if (body && typeof body.detail === "string") return body.detail;
    if (body && Array.isArray(body.detail)) return "请输入用户名和密码";
    return "登录失败（HTTP " + status + "）";
  }

  fetch("/api/auth/status", { credentials: "same-origin" })
    .then((r) => r.json())
    .then((st) => {
      if (st && st.enabled === false) { window.location.replace("/"); return; }
      const where = document.getElementById("login-server");
      // Whether a sign-in service is set up is what the operator needs; its address stays in the settings.
      where.textContent = st && st.service ? "已配置登录服务" : "未配置登录服务";
      if (st && st.service_problem) {
        show("无法登录：" + st.service_problem);
        button.disabled = true;
      }
    })
    .catch(() => {});

  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const username = document.getElementById("login-username").value;
    const password = document.getElementById("login-password").value;
    if (!username.trim() || !password) { show("请输入用户名和密码"); return; }
    button.disabled = true;
    show("正在登录…", "info");
    try {
      const r = await fetch("/api/auth/login", {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ username, password }),
      });
      let body = null;
      try { body = await r.json(); } catch (e) { body = null; }
      if (r.ok && body && body.ok) {
        show("登录成功，正在进入控制台…", "success");
        window.location.replace("/");
        return;
      }
      show(r.status >= 500 ? "登录服务暂时不可用：" + detailText(body, r.status) : detailText(body, r.status));
    } catch (e) {
      show("网络错误：" + e.message);
    } finally {
      button.disabled = false;
    }
  });
})();
