#pragma once
// What the layers above need of sign-in: whether it is on, its settings, and the one client whose
// session the dashboard, its gate and the worker share. Made once where the program is assembled.
#include <memory>

#include "shell/settings.h"
#include "signin/sentorra_client.h"

namespace zentrel::signin {

struct SigninContext {
  shell::AuthSettings settings;
  std::shared_ptr<SentorraClient> client;  // never null

  bool enabled() const { return settings.enabled; }
};

// The context for these settings, with a client of its own (see make_client).
inline SigninContext make_signin_context(const shell::AuthSettings& settings, base::Seams seams) {
  return {settings, make_client(settings, seams)};
}

}  // namespace zentrel::signin
