// Signing in again without leaving the page.
import { detailText } from "./api_errors.js";
import { $, el, setMessage } from "./dom.js";

// The header's sign-in line says the session lapsed while the dialog is open (and after it is
// closed without signing in), and names the operator again once signed in.
function showSignedIn(text, lapsed) {
  const name = $("user-name");
  if (!name) return;
  name.textContent = text;
  name.classList.toggle("lapsed", lapsed);
}

// Resolves true once signed in, false when the operator closes the dialog. Requests that meet a
// 401 at the same time share one dialog.
let signingIn = null;
export function signInAgain() {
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
    showSignedIn("登录已失效", true);
    function finish(ok) {
      if (ok) showSignedIn("已登录：" + user.value.trim(), false);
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
