// Short names for a set of video files shown side by side: at hundreds of accounts the files of one
// account share long parts ("03_tienda_summer_sale_v2.mp4"), and a calendar chip with the whole
// name shows the same words over and over. Each name keeps only what sets it apart from the others
// of its set. No DOM here, so the rule can be checked outside a page.

// A name as pieces ending in a separator, the last one possibly without; cutting only between
// pieces never splits a word.
const PIECES = /[^_.\- ]*[_.\- ]|[^_.\- ]+$/g;

// The name without its extension (a dotted ending without separators, not the whole name).
export function stem(name) {
  const s = String(name);
  const m = /\.[^_.\- ]+$/.exec(s);
  return m && m.index > 0 ? s.slice(0, m.index) : s;
}

// The leading pieces every text shares, as one text.
function sharedLead(texts) {
  const split = texts.map((t) => t.match(PIECES) || []);
  let shared = "";
  for (let k = 0; ; k++) {
    const piece = split[0][k];
    if (piece === undefined || split.some((p) => p[k] !== piece)) return shared;
    shared += piece;
  }
}

// Reversed by code point, so a character outside the BMP stays whole and the length in UTF-16
// units is kept.
const reversed = (t) => Array.from(t).reverse().join("");

// For each name, in order: the name without its extension and without the leading and trailing
// pieces common to all of `names`. A name that would be left empty (it is the only one, or its
// like, or it is all common parts) keeps its whole name without the extension.
export function distinctNames(names) {
  const stems = names.map(stem);
  if (stems.length < 2) return stems;
  const lead = sharedLead(stems).length;
  const rests = stems.map((s) => s.slice(lead));
  // The trailing pieces, read backwards, are the leading pieces of the reversed names.
  const tail = sharedLead(rests.map(reversed)).length;
  return stems.map((s, i) => rests[i].slice(0, rests[i].length - tail) || s);
}
