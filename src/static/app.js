// Zentrel dashboard: intake (accounts, folders, scan, caption, music, schedule, submit), progress,
// a batch's page, the calendar and the rehearsal. ES modules without a build step; every call goes
// to the JSON API of the same origin. This module wires the sections up in page order.
import { setupAccountPicker } from "./dashboard/account_picker.js";
import { loadAccounts, setupAccounts } from "./dashboard/accounts.js";
import { openFromHash, setupBatchDrawer } from "./dashboard/batch_drawer.js";
import { setupCalendar } from "./dashboard/calendar.js";
import { dateTimeField } from "./dashboard/date_time_field.js";
import { $ } from "./dashboard/dom.js";
import { listDirs, setupFolders } from "./dashboard/folders.js";
import { loadHeader, setupHeader } from "./dashboard/header.js";
import { shownPath } from "./dashboard/home_path.js";
import { defaultFirstAt } from "./dashboard/mexico_time.js";
import { setupMonitoring } from "./dashboard/monitoring.js";
import { DEFAULTS } from "./dashboard/page.js";
import { setupPreflight } from "./dashboard/preflight.js";
import { setupRehearsal } from "./dashboard/rehearsal.js";
import { setupScan } from "./dashboard/scan.js";
import { followClockWithFirstAt, setupSchedule, showMxNow, syncModeFields } from "./dashboard/schedule.js";
import { setupSubmit } from "./dashboard/submit.js";

// The first-time field is in place before the schedule section listens to it.
$("first-at-slot").replaceWith(dateTimeField("first-at", defaultFirstAt()));

// Listeners of one element run in the order they were added: the account choice updates the
// account's details, then the picker's text, then the rehearsal section, then the pre-flight.
setupHeader();
setupAccounts();
setupAccountPicker();
setupFolders();
setupScan();
setupSchedule();
setupSubmit();
setupMonitoring();
setupRehearsal();
setupBatchDrawer();
setupPreflight();

$("caption-input").value = DEFAULTS.caption;
showMxNow();
setInterval(showMxNow, 30000);
followClockWithFirstAt();
syncModeFields();
loadHeader();
loadAccounts();
$("path-input").value = shownPath(DEFAULTS.scan);
listDirs(DEFAULTS.scan);
setupCalendar();
openFromHash();
