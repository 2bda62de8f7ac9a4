#pragma once
// A posting-ledger event as tests write them: the fields a look-up matches on, nothing else.
#include <cstdint>
#include <string>

#include "batch_store/ledger.h"

namespace zentrel::testing {

inline batch_store::LedgerEvent ledger_event(const char* kind, int64_t container_code, const std::string& batch_id,
                                             const std::string& filename, const std::string& sha256,
                                             const std::string& at) {
  batch_store::LedgerEvent e;
  e.event = kind;
  e.container_code = container_code;
  e.batch_id = batch_id;
  e.filename = filename;
  e.sha256 = sha256;
  e.at = at;
  return e;
}

}  // namespace zentrel::testing
