// Calls to the dashboard's JSON API on the same origin.
import { ApiError, detailText } from "./api_errors.js";
import { signInAgain } from "./sign_in_again.js";

// What the polled listings answered last, by path: a poll sends the tag back and a 304 reuses it.
const polledAnswers = new Map();

// `options.signal` aborts the call (the promise then fails with an AbortError). With
// `options.polled`, a GET sends back the tag of the answer it got last for the same path and takes
// that answer again when the server says nothing changed; `options.fresh` (an object) then gets
// `fresh: false`.
export async function api(method, path, data, options = {}) {
  const init = { method, credentials: "same-origin", headers: {}, signal: options.signal };
  if (data !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(data);
  }
  const held = options.polled ? polledAnswers.get(path) : undefined;
  if (options.polled) init.cache = "no-store";  // the tags are ours to send, not the browser cache's
  if (held) init.headers["If-None-Match"] = held.tag;
  let r = await fetch(path, init);
  // A session that ended meanwhile: sign in again in a dialog and send the same request once more,
  // so what the form holds is kept.
  if (r.status === 401 && path.indexOf("/api/auth/") !== 0) {
    if (!(await signInAgain())) throw new ApiError(401, "未登录");
    r = await fetch(path, init);
    if (r.status === 401) throw new ApiError(401, "未登录");
  }
  if (options.fresh) options.fresh.fresh = r.status !== 304;
  if (r.status === 304 && held) return held.payload;
  let payload = null;
  const type = r.headers.get("Content-Type") || "";
  if (type.indexOf("application/json") >= 0) {
    try { payload = await r.json(); } catch (e) { payload = null; }
  }
  if (!r.ok) throw new ApiError(r.status, detailText(payload, r.status));
  const tag = r.headers.get("ETag");
  if (options.polled && tag) polledAnswers.set(path, { tag, payload });
  return payload;
}

// Front-end events for the application log; a failure of this call is ignored.
export function clientLog(level, event, data) {
  try {
    fetch("/api/client-log", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ level, event, data: data || {} }),
    }).catch(() => {});
  } catch (e) { /* ignored */ }
}

// Upload answers are shown as they come, including a 401 (no redirect: the text says what to do).
export async function postForResult(path) {
  const r = await fetch(path, { method: "POST", credentials: "same-origin" });
  let payload = null;
  try { payload = await r.json(); } catch (e) { payload = null; }
  if (!r.ok) throw new ApiError(r.status, detailText(payload, r.status));
  return payload;
}
