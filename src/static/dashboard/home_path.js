// Paths as the operator reads them: below the home folder, "~" stands for it. The server renders
// its home folder into the page; the API takes either form, so a shown path may be sent back.
const HOME = (document.body.dataset.home || "").replace(/\/+$/, "");

export function shownPath(path) {
  if (!HOME || typeof path !== "string") return path;
  if (path === HOME) return "~";
  return path.startsWith(HOME + "/") ? "~" + path.slice(HOME.length) : path;
}
