/*
 * Turns a caught failure, held as an exception_ptr, into text or a yes/no answer; the trace and
 * the not-found check rethrow it to see what it is. A null pointer gives an empty string or false
 * here, except in failure_message, which passes it on to base::describe.
 */
#include "worker/failure_info.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/describe.h"
#include "batch_store/job.h"
#include "uploader/failures.h"

namespace zentrel::worker {

namespace {

// Depths 0 to 8 are written, so at most nine std::exception levels appear and a long chain cannot
// recurse without end.
void trace_into(std::string& out, const std::exception& e, int depth) {
  if (depth > 0) out += "\n  caused by: ";
  out += uploader::failure_kind(e) + ": " + e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    if (depth < 8) trace_into(out, inner, depth + 1);
  } catch (...) {
    out += "\n  caused by: unknown failure";
  }
}

}  // namespace

std::string failure_message(const std::exception_ptr& e) { return base::describe(e); }

std::string failure_kind(const std::exception_ptr& e) {
  if (!e) return {};
  return uploader::failure_kind(e);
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
