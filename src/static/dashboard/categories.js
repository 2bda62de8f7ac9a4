// Failure categories with their label, badge colour and advice, as the server lists them.
import { api } from "./api.js";
import { badge } from "./badges.js";
import { el } from "./dom.js";

let byName = new Map();
let loading = null;

// Resolves once the list has arrived; a failed request is made again at the next call, and until
// then categories show by name.
export function loadCategories() {
  if (!loading) {
    loading = api("GET", "/api/failure-categories")
      .then((answer) => { byName = new Map(answer.categories.map((c) => [c.name, c])); })
      .catch(() => { loading = null; });
  }
  return loading;
}

// {name, label, color, hint} of a category; an unknown name counts as "other".
export function catMeta(cat) {
  return byName.get(cat) || byName.get("other") || { name: cat, label: cat, color: "gray", hint: "" };
}

export function categoryChips(cats) {
  const wrap = el("span", { class: "mon-chips" });
  for (const [cat, n] of Object.entries(cats || {})) {
    const m = catMeta(cat);
    wrap.appendChild(badge(`${m.label} ×${n}`, m.color, m.hint));
  }
  return wrap;
}
