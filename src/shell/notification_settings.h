#pragma once
// notifications.*: desktop notices when publishing stops and goes on again.
#include <string>

#include "shell/config.h"

namespace zentrel::shell {

struct NotificationSettings {
  bool enabled = true;
  std::string program;  // the notification tool in place of the system's (a stand-in); empty: the system's
};

// ConfigKeyError when a key has the wrong kind.
NotificationSettings read_notification_settings(const ConfigView& cfg);

}  // namespace zentrel::shell
