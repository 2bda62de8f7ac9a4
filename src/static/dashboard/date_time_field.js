// A date and a 24-hour time typed as "YYYY-MM-DD" and "HH:mm", which look the same in every browser
// (the browser's own date-time field follows the browser's locale, not the page's 24-hour times).
// The two parts stand behind one hidden input holding "YYYY-MM-DDTHH:mm", so a form reads, sets
// and listens to it as one field: a value set there followed by a "change" shows in the parts, and
// whatever is typed in the parts reaches it with "input" and "change". While a part is incomplete or
// not a real date or time the hidden value is empty and the part says so.
import { el } from "./dom.js";

const DATE = /^(\d{4})-(\d{1,2})-(\d{1,2})$/;
const TIME = /^(\d{1,2}):(\d{2})$/;
const pad = (n) => String(n).padStart(2, "0");

// "YYYY-MM-DD" for a real calendar date typed with or without leading zeros; null otherwise.
export function normalDate(text) {
  const m = DATE.exec(String(text).trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const t = new Date(Date.UTC(y, mo - 1, d));
  if (t.getUTCFullYear() !== y || t.getUTCMonth() !== mo - 1 || t.getUTCDate() !== d) return null;
  return `${m[1]}-${pad(mo)}-${pad(d)}`;
}

// "HH:mm" for a 24-hour time ("9:05" reads as "09:05"); null otherwise.
export function normalTime(text) {
  const m = TIME.exec(String(text).trim());
  if (!m) return null;
  const [h, mi] = [Number(m[1]), Number(m[2])];
  return h < 24 && mi < 60 ? `${pad(h)}:${m[2]}` : null;
}

export function dateTimeField(id, value) {
  const hidden = el("input", { id, type: "hidden", value: value || "" });
  const date = el("input", { id: id + "-date", type: "text", class: "dt-date", inputmode: "numeric", autocomplete: "off",
    placeholder: "YYYY-MM-DD", "aria-label": "日期（年-月-日）", size: "10", maxlength: "10" });
  const time = el("input", { id: id + "-time", type: "text", class: "dt-time", inputmode: "numeric", autocomplete: "off",
    placeholder: "HH:mm", "aria-label": "时间（24 小时制）", size: "5", maxlength: "5" });
  const showValue = () => {
    const [d, t] = hidden.value.split("T");
    date.value = d || "";
    time.value = (t || "").slice(0, 5);
    date.removeAttribute("aria-invalid");
    time.removeAttribute("aria-invalid");
  };
  let echoing = false;  // the hidden input's own events, raised from the parts
  const typed = (e) => {
    const d = normalDate(date.value), t = normalTime(time.value);
    date.toggleAttribute("aria-invalid", date.value !== "" && !d);
    time.toggleAttribute("aria-invalid", time.value !== "" && !t);
    hidden.value = d && t ? `${d}T${t}` : "";
    echoing = true;
    hidden.dispatchEvent(new Event(e.type));
    echoing = false;
  };
  for (const part of [date, time]) {
    part.addEventListener("input", typed);
    part.addEventListener("change", typed);
  }
  // A value set on the hidden input from outside (the clock-following default) shows in the parts.
  hidden.addEventListener("change", () => { if (!echoing) showValue(); });
  showValue();
  return el("span", { class: "dt-field", "data-for": id }, [hidden, date, " ", time]);
}

// Turns the field made for `id` off or on, both parts with it.
export function setDateTimeDisabled(id, off) {
  for (const suffix of ["", "-date", "-time"]) {
    const input = document.getElementById(id + suffix);
    if (input) input.disabled = off;
  }
}
