// The paths one refresh of the progress views asks for: the counters, the accounts as the page
// draws them (their batches still queued or publishing only) and the scope's days. The page names
// the first refresh's paths (today, no filter) in its head, so that the browser fetches them while
// the modules arrive: they must stay the same as the server's.
import { mxLocalString } from "./mexico_time.js";

// `q`: null for today, "all", or a day as YYYY-MM-DD; `code`: the account filter's environment.
export function listingPaths(q, code, now = new Date()) {
  return [
    "/api/overview" + (q ? "?date=" + encodeURIComponent(q) : ""),
    "/api/by-account?only_unfinished=true",
    q === "all" ? "/api/days" + (code ? "?container_code=" + encodeURIComponent(code) : "")
      : "/api/by-date?date=" + encodeURIComponent(q || mxLocalString(now).slice(0, 10)),
  ];
}
