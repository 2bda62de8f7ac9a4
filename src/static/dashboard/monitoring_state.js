// What the progress views keep between refreshes: what the operator opened, the scope, the timer.

export const mon = {
  open: new Set(),        // keys of opened day groups and batches
  closed: new Set(),      // day groups the operator closed (today is open by default)
  rawShown: new Set(),    // videos whose raw error text is shown
  messages: new Map(),    // job key -> {text, kind} of the last bundle action
  inflight: null,         // the AbortController of the refresh under way
  drawn: "",              // what the views show: the answers' paths and the account filter
  timer: null,
  scope: "today",         // "today", "day" or "all"
  accountQuery: "",       // the account list's search
  accountPage: 0,         // the account list's page, from 0
  accountSort: { key: "attention", reversed: false },  // the account table's order
  dayLimits: new Map(),   // date -> batches of that day drawn (more than the first page once asked)
  dayListLimit: 0,        // days listed (0: the first few), more once asked
  category: "",           // the failure category the account and day views are narrowed to
  dayBatches: new Map(),  // date -> that day's batches as last fetched, for the days of 全部
};

export function jobKey(b) { return b.area + "/" + b.job_id; }
