// Where a batch is found: its API address and the page address that opens its drawer.
const enc = encodeURIComponent;

export function taskPath(area, jobId) { return "/api/task/" + enc(area) + "/" + enc(jobId); }
export function batchHash(area, jobId) { return "#batch/" + enc(area) + "/" + enc(jobId); }
