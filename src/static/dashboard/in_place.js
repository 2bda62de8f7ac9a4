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
  for (const a of Array.from(fresh.attributes)) {
    if (old.getAttribute(a.name) === a.value) continue;
    // The page's policy refuses a style attribute set as text; through the style object it holds.
    if (a.name === "style") old.style.cssText = fresh.style.cssText;
    else old.setAttribute(a.name, a.value);
  }
  updateChildren(old, fresh);
}
export function updateChildren(target, fresh) {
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
export function updateInPlace(container, rendered) {
  const holder = document.createElement("div");
  holder.appendChild(rendered);
  updateChildren(container, holder);
}
