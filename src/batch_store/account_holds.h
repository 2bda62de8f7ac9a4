#pragma once
// Accounts on hold: after a failure only a person can mend (a signed-out browser profile, a risk
// check, a missing browser kernel) the worker claims none of the account's batches until the
// operator lifts the hold, so that a night's queue is not spent visiting an account in trouble.
// Rows of the program's database (database.h), so a hold outlives a restart. Callable from any
// thread; every call is one short transaction.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch_store/database.h"

namespace zentrel::batch_store {

struct AccountHold {
  int64_t container_code = 0;
  std::string account_name;  // as the batch that stopped named it; may be empty
  std::string category;      // the failure category's name ("login_required", ...)
  std::string error;         // the failure's text
  std::string held_at;       // schedule-zone ISO seconds
  std::string batch_id;      // the batch that stopped
};

class AccountHolds {
 public:
  explicit AccountHolds(std::shared_ptr<Database> db);

  // Puts the account on hold; a hold it already had is replaced by this newer one. Fails with
  // DatabaseError.
  void hold(const AccountHold& hold);

  // Lifts the holds of the given accounts; returns those that were held, ascending.
  std::vector<int64_t> lift(const std::vector<int64_t>& container_codes);

  std::optional<AccountHold> of(int64_t container_code);
  // Every hold, newest first.
  std::vector<AccountHold> all();
  std::set<int64_t> held_codes();

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace zentrel::batch_store
