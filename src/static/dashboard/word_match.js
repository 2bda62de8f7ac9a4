// The account matcher of the picker and the account list: every word of the query (any case)
// must occur in one of the fields.
export function matchesWords(query, fields) {
  const words = String(query || "").toLowerCase().split(/\s+/).filter(Boolean);
  const hay = fields.map((f) => String(f ?? "")).join(" ").toLowerCase();
  return words.every((w) => hay.includes(w));
}
