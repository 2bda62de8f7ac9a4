#include "web/context.h"

#include "shell/config.h"

namespace zentrel::web {

AppContext make_app_context() {
  const auto& cfg = shell::load_config();
  AppContext context;
  context.hub = shell::read_hub_settings(cfg);
  context.uploader = shell::read_uploader_settings(cfg);
  context.dashboard = shell::read_dashboard_settings(cfg);
  context.log_upload = shell::read_log_upload_settings(cfg);
  context.worker = shell::read_worker_settings(cfg);
  if (cfg.contains("web")) context.web = shell::read_web_settings(cfg);
  context.signin = signin::make_signin_context(shell::read_auth_settings(cfg));
  return context;
}

}  // namespace zentrel::web
