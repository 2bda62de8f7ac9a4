#pragma once
// Everything the web application hands to its parts: the typed settings, the sign-in client it
// shares with the embedded worker, and the factory of the worker's uploaders. Made once when the
// application starts; the route groups take what they need from it when they are registered.
#include <optional>

#include "shell/settings.h"
#include "signin/context.h"
#include "worker/dispatcher.h"
#include "worker/uploader_seam.h"

namespace zentrel::web {

struct AppContext {
  shell::HubSettings hub;
  shell::UploaderSettings uploader;
  shell::DashboardSettings dashboard;
  shell::LogUploadSettings log_upload;
  shell::WorkerSettings worker;
  // Absent when the configuration has no web block (the launcher binds its own address).
  std::optional<shell::WebSettings> web;
  signin::SigninContext signin;
  worker::UploaderFactory uploaders = worker::studio_uploader_factory();

  // What the embedded dispatcher is started with.
  worker::DispatcherContext dispatcher() const { return {worker, signin, uploaders}; }
};

// The context from the cached configuration; ConfigKeyError when a block is malformed.
AppContext make_app_context();

}  // namespace zentrel::web
