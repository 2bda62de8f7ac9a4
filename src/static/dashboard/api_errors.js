// A refused API request, and the text its answer gives for the operator.

export class ApiError extends Error {
  constructor(status, detail) {
    super(detail);
    this.status = status;
  }
}

export function detailText(payload, status) {
  if (payload && typeof payload.detail === "string") return payload.detail;
  if (payload && Array.isArray(payload.detail)) {
    return "请求格式不正确：" + payload.detail.map((d) => (d.loc || []).join(".") + " " + (d.msg || "")).join("; ");
  }
  return "HTTP " + status;
}
