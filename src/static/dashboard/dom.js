// The page's small DOM helpers: an element by id, a new element, a message line.

export const $ = (id) => document.getElementById(id);

export function setMessage(el, text, kind) {
  el.textContent = text || "";
  el.className = "message " + (kind || "info");
  el.hidden = !text;
}

// A file name as nodes that may wrap after "_", "-" and "." only, so a long name breaks between
// its parts rather than inside a word.
export function fileNameParts(name) {
  // (No look-behind in the pattern: Safari before 16.4 refuses it and with it the whole module.)
  const out = [];
  for (const part of String(name).match(/[^_.-]*[_.-]|[^_.-]+$/g) || [String(name)]) {
    if (out.length) out.push(document.createElement("wbr"));
    out.push(part);
  }
  return out;
}

export function el(tag, attrs, children) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (k === "text") node.textContent = v;
      else if (k === "class") node.className = v;
      // Styles go through the style object: the page's policy refuses inline style text.
      else if (k === "style") Object.assign(node.style, v);
      else if (k.startsWith("on")) node.addEventListener(k.slice(2), v);
      else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? "" : v);
    }
  }
  for (const c of children || []) if (c) node.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
  return node;
}
