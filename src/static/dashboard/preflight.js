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
  // What blocks the submission and what only deserves a look, each under its own heading.
  const blocking = [];
  const warnings = [];
  const add = (p, text) => (p.blocking ? blocking : warnings).push(
    el("li", { class: p.blocking ? "blocking" : "warning", "data-code": p.code, text }));
  for (const p of r.caption.problems) add(p, "文案：" + p.message);
  for (const f of r.files) for (const p of f.problems) add(p, `${f.filename}：${p.message}`);
  box.hidden = !blocking.length && !warnings.length;
  // (replaceChildren writes a null as the text "null": only the sections there are.)
  box.replaceChildren(...[
    blocking.length ? el("div", { class: "preflight-blocking" }, [el("strong", { text: "以下问题会让提交被拒绝：" }), el("ul", {}, blocking)]) : null,
    warnings.length ? el("div", { class: "preflight-warnings" }, [el("strong", { text: "提交前请注意：" }), el("ul", {}, warnings)]) : null,
  ].filter(Boolean));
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
