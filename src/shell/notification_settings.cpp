/*
 * Copies two configuration keys into a NotificationSettings, folding an absent program name into
 * an empty string.
 */
#include "shell/notification_settings.h"

namespace zentrel::shell {

NotificationSettings read_notification_settings(const ConfigView& cfg) {
  NotificationSettings s;
  s.enabled = read_bool(cfg, "notifications.enabled");
  s.program = read_optional_string(cfg, "notifications.program").value_or("");
  return s;
}

}  // namespace zentrel::shell
