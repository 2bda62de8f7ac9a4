/*
 * Turns a failure into a short kind name: publish and DevTools failures report their own, and
 * other exceptions fall back to their demangled C++ type.
 */
#include "uploader/failures.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "cdp/errors.h"

namespace zentrel::uploader {

namespace {

// The unqualified name of a type: "invalid_argument", "HubStudioError".
std::string type_name(const std::type_info& t) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> dem(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && dem) ? std::string(dem.get()) : std::string(t.name());
  // Keeps what follows the last "::", so "std::invalid_argument" becomes "invalid_argument".
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  return name;
}

}  // namespace

std::string failure_kind(const std::exception& e) {
  if (auto* p = dynamic_cast<const PublishError*>(&e)) return p->kind();
  if (auto* c = dynamic_cast<const cdp::Error*>(&e)) return c->kind();
  return type_name(typeid(e));
}

std::string failure_kind(const std::exception_ptr& e) {
  if (!e) return "Error";
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown and caught by type.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return failure_kind(x);
  } catch (...) {
    return "unknown";
  }
}

}  // namespace zentrel::uploader
