// The intake pre-flight: what would make a submission fail or go wrong, shown before it is sent.
import { api } from "./api.js";
import { $, el } from "./dom.js";
import { currentAccount, selectedItems } from "./page.js";

function accountCode() {
  const a = currentAccount();
  return a ? a.container_code : null;
}

let preflightTimer = null;
let preflightSeq = 0;

async function runPreflight() {
  const box = $("preflight");
  if (!box) return;
  const paths = selectedItems().map((x) => x.item.path);
  if (!paths.length) { box.hidden = true; return; }
  const seq = ++preflightSeq;
  let r;
  try {
    r = await api("POST", "/api/preflight", { container_code: accountCode(), caption: $("caption-input").value, paths });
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

export function setupPreflight() {
  document.addEventListener("change", (e) => {
    const t = e.target;
    if (t.classList && (t.classList.contains("video-check") || t.classList.contains("group-all") || t.id === "account-select")) schedulePreflight();
  });
  const caption = $("caption-input");
  if (caption) caption.addEventListener("input", schedulePreflight);
}
