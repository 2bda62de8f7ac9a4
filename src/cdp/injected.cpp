/*
 * Builds the JavaScript source that runs page operations: a library of element helpers and two
 * functions that wrap it. library_expression() yields the library and stores it on the page's
 * global object on first use. wrap_with_library() produces an async call that passes the library
 * and a JSON argument to an operation and returns the outcome as JSON text. Its short form leaves
 * the library out and reports when the page lacks it, which tells the caller that the long form is
 * needed.
 */
#include "cdp/injected.h"

namespace zentrel::cdp::detail {

// Methods reach each other through `this`, so call them on the object, as in Z.isVisible(e).
// resolve() applies step.s under every current root, merges the matches without duplicates, then
// applies step.n to the merged list: with four matches, -1 picks index 3 and 4 gives an empty
// list. point() without pos takes the first client rect with at least one square pixel left inside
// clipBox() and returns the centre of that part: a rect from x 0 to 100 clipped at 60 gives x 30.
// frame() also has a 50 ms timer, so it resolves even when no animation frame comes.
const char* const kInjectedLibrary = R"JS({
  resolve(chain) {
    let roots = [document];
    for (const step of chain) {
      const seen = new Set();
      let found = [];
      for (const root of roots) {
        for (const el of root.querySelectorAll(step.s)) {
          if (!seen.has(el)) { seen.add(el); found.push(el); }
        }
      }
      if (roots.length > 1) {
        found.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) ? -1 : 1);
      }
      if (step.n !== null && step.n !== undefined) {
        const k = step.n < 0 ? found.length + step.n : step.n;
        found = (k >= 0 && k < found.length) ? [found[k]] : [];
      }
      roots = found;
    }
    return roots;
  },
  isVisible(e) {
    if (!e || !e.isConnected) return false;
    const style = getComputedStyle(e);
    if (style.display === 'contents') {
      for (const c of e.children) if (this.isVisible(c)) return true;
      return false;
    }
    if (typeof e.checkVisibility === 'function' && !e.checkVisibility()) return false;
    if (style.visibility !== 'visible') return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  },
  isDisabled(e) {
    const native = ['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP'];
    let t = e;
    if (!native.includes(t.tagName)) {
      const b = t.closest('button, [role=button], [role=checkbox], [role=radio]');
      if (b) t = b;
    }
    if (t.tagName === 'LABEL' && t.control) t = t.control;
    if (native.includes(t.tagName)) {
      if (t.hasAttribute('disabled')) return true;
      if (t.tagName === 'OPTION' || t.tagName === 'OPTGROUP') {
        const g = t.closest('optgroup[disabled], select[disabled]');
        if (g) return true;
      }
      const fs = t.closest('fieldset[disabled]');
      if (fs) {
        const legend = fs.querySelector(':scope > legend');
        if (!legend || !legend.contains(t)) return true;
      }
    }
    for (let a = t; a; a = a.parentElement) {
      if (a.getAttribute && a.getAttribute('aria-disabled') === 'true') return true;
    }
    return false;
  },
  isEditable(e) {
    if (e.isContentEditable) return true;
    if (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.tagName === 'SELECT') return !e.hasAttribute('readonly');
    return false;
  },
  describe(e) {
    if (!e || !e.tagName) return String(e);
    let s = '<' + e.tagName.toLowerCase();
    if (e.id) s += ' id="' + e.id + '"';
    const cls = typeof e.className === 'string' ? e.className : '';
    if (cls) s += ' class="' + Array.from(cls).slice(0, 80).join('') + '"';
    return s + '>';
  },
  frame() {
    return new Promise(resolve => {
      let done = false;
      const go = () => { if (!done) { done = true; resolve(); } };
      requestAnimationFrame(go);
      setTimeout(go, 50);
    });
  },
  // The same box now and one frame later (a running animation or transition moves it between
  // frames; measuring now instead of after a first frame saves a frame per click).
  async isStable(e) {
    const a = e.getBoundingClientRect();
    await this.frame();
    const b = e.getBoundingClientRect();
    return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
  },
  // The box that the window and every clipping ancestor (overflow other than visible) leave
  // visible around the element, in viewport coordinates.
  clipBox(e) {
    let box = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    for (let a = e.parentElement || (e.parentNode && e.parentNode.host); a;
         a = a.parentElement || (a.parentNode && a.parentNode.host)) {
      if (a === document.documentElement || a === document.body) continue;
      const st = getComputedStyle(a);
      if (st.overflowX !== 'visible' || st.overflowY !== 'visible') {
        const r = a.getBoundingClientRect();
        const left = r.left + a.clientLeft, top = r.top + a.clientTop;
        box = { left: Math.max(box.left, left), top: Math.max(box.top, top),
                right: Math.min(box.right, left + a.clientWidth), bottom: Math.min(box.bottom, top + a.clientHeight) };
      }
      if (st.position === 'fixed') break;
    }
    return box;
  },
  // Whether the whole element is inside its clip box (so no scrolling is needed); an element
  // larger than its box counts as visible when it covers the box.
  fullyVisible(e) {
    const r = e.getBoundingClientRect(), c = this.clipBox(e);
    const inX = (r.left >= c.left && r.right <= c.right) || (r.left <= c.left && r.right >= c.right);
    const inY = (r.top >= c.top && r.bottom <= c.bottom) || (r.top <= c.top && r.bottom >= c.bottom);
    return inX && inY;
  },
  // Scrolls every scrolling ancestor (the window included) so that the element shows; `round`
  // alternates the alignment so that a sticky header cannot hide it on every try.
  reveal(e, round) {
    if (this.fullyVisible(e)) return;
    const blocks = ['center', 'end', 'start', 'nearest'];
    e.scrollIntoView({ block: blocks[(round || 0) % 4], inline: 'center', behavior: 'instant' });
  },
  point(e, pos) {
    if (pos) {
      const r = e.getBoundingClientRect();
      if (r.width === 0 && r.height === 0 && !e.getClientRects().length) return null;
      return { x: r.left + e.clientLeft + pos.x, y: r.top + e.clientTop + pos.y };
    }
    const c = this.clipBox(e);
    for (const q of e.getClientRects()) {
      const left = Math.max(q.left, c.left), top = Math.max(q.top, c.top);
      const right = Math.min(q.right, c.right), bottom = Math.min(q.bottom, c.bottom);
      if (right - left <= 0 || bottom - top <= 0 || (right - left) * (bottom - top) < 1) continue;
      return { x: Math.round((left + right) / 2 * 100) / 100, y: Math.round((top + bottom) / 2 * 100) / 100 };
    }
    return null;
  },
  hitTarget(x, y) {
    let el = document.elementFromPoint(x, y);
    while (el && el.shadowRoot) {
      const inner = el.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === el) break;
      el = inner;
    }
    return el;
  },
  containsComposed(a, b) {
    for (let n = b; n; n = n.parentNode || n.host) if (n === a) return true;
    return false;
  }
})JS";

namespace {
// This is JavaScript source that the page evaluates between brackets. Symbol.for() returns the
// same symbol for the same string, so separate evaluations find the same property, and
// Object.keys() and for...in skip it.
const char* const kLibraryKey = "Symbol.for('zentrel.helpers')";
}

// The expression gives the library object either way: the stored one if the page has it, otherwise
// a new one that it stores and returns. A newly loaded document has a fresh global object and
// needs the library again.
std::string library_expression() {
  std::string s;
  s.reserve(8192);
  s += "(globalThis[";
  s += kLibraryKey;
  s += "] || (() => { const Z = ";
  // Pasted in after `const Z = `, so the library text must remain a single expression.
  s += kInjectedLibrary;
  s += "; Object.defineProperty(globalThis, ";
  s += kLibraryKey;
  // writable is left out and so is false: a plain assignment cannot replace the library, while
  // configurable still allows it to be redefined or deleted.
  s += ", { value: Z, configurable: true, enumerable: false }); return Z; })())";
  return s;
}

// op must be the source of a function taking (Z, arg); it may be async, since its result is
// awaited. arg_json is pasted in as source and must be one complete JSON value. With op "(Z, a) =>
// a + 1" and arg_json "2", the promise resolves to the text {"v":3}.
std::string wrap_with_library(const std::string& op, const std::string& arg_json, bool install) {
  std::string s;
  // Only a hint to save reallocations; the string still grows if the estimate is too small.
  s.reserve(op.size() + arg_json.size() + (install ? 8192 : 256));
  s += "(async () => { const Z = ";
  if (install) {
    s += library_expression();
    s += "; ";
  } else {
    // The missing answer is returned before op runs, so the operation has had no effect yet and
    // can be sent again with install set.
    s += "globalThis[";
    s += kLibraryKey;
    s += "]; if (!Z) return '{\"missing\":true}'; ";
  }
  s += "const __v = await (";
  s += op;
  s += ")(Z, ";
  s += arg_json;
  // JSON.stringify leaves out a property whose value is undefined, so undefined becomes null and
  // the reply keeps its v. An operation that throws rejects the promise instead.
  s += "); return JSON.stringify({ v: __v === undefined ? null : __v }); })()";
  return s;
}

}  // namespace zentrel::cdp::detail
