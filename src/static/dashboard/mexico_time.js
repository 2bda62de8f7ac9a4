// Wall-clock time in the schedule zone, as the date-time inputs take it.

const MX_TZ = "America/Mexico_City";

// Made once: making a formatter for a zone costs far more than formatting with it.
let formatter = null;

function mxParts(date) {
  formatter ||= new Intl.DateTimeFormat("en-CA", {
    timeZone: MX_TZ, year: "numeric", month: "2-digit", day: "2-digit",
    hour: "2-digit", minute: "2-digit", hourCycle: "h23",
  });
  const p = {};
  for (const part of formatter.formatToParts(date)) p[part.type] = part.value;
  return p;
}

export function mxLocalString(date) {
  const p = mxParts(date);
  return `${p.year}-${p.month}-${p.day}T${p.hour}:${p.minute}`;
}

// The default first time: 70 minutes from now in Mexico City, on a five-minute mark.
export function defaultFirstAt() {
  const t = new Date(Date.now() + 70 * 60 * 1000);
  t.setUTCMinutes(Math.ceil(t.getUTCMinutes() / 5) * 5, 0, 0);
  return mxLocalString(t);
}
