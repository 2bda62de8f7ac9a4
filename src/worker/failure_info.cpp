#include "worker/failure_info.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "batch_store/job.h"
#include "cdp/errors.h"
#include "uploader/failures.h"

namespace zentrel::worker {

namespace {

std::string type_name(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && dem) ? std::string(dem.get()) : std::string(t.name());
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

std::string kind_of(const std::exception& e) {
  if (auto* p = dynamic_cast<const uploader::PublishError*>(&e)) return p->kind();
  if (auto* c = dynamic_cast<const cdp::Error*>(&e)) return c->kind();
  return type_name(typeid(e));
}

void trace_into(std::string& out, const std::exception& e, int depth) {
  if (depth > 0) out += "\n  caused by: ";
  out += kind_of(e) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    if (depth < 8) trace_into(out, inner, depth + 1);
  } catch (...) {
    out += "\n  caused by: unknown failure";
  }
}

}  // namespace

std::string failure_message(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string failure_kind(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return kind_of(ex);
  } catch (...) {
    return "unknown";
  }
}

std::string failure_trace(const std::exception_ptr& e) {
  if (!e) return {};
  std::string out = "Failure: ";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    trace_into(out, ex, 0);
  } catch (...) {
    out += "unknown failure";
  }
  return out;
}

bool is_not_found(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return batch_store::is_vanished_error(ex);
  } catch (...) {
    return false;
  }
}

}  // namespace zentrel::worker
