#include "uploader/failures.h"

#include "cdp/errors.h"

namespace zentrel::uploader {

std::string failure_kind(const std::exception& e) {
  if (auto* p = dynamic_cast<const PublishError*>(&e)) return p->kind();
  if (auto* c = dynamic_cast<const cdp::Error*>(&e)) return c->kind();
  return "Error";
}

std::string failure_kind(const std::exception_ptr& e) {
  if (!e) return "Error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return failure_kind(x);
  } catch (...) {
    return "Error";
  }
}

}  // namespace zentrel::uploader
