#pragma once
// Naming and describing failures for failure texts and error lines.
#include <exception>
#include <string>

namespace zentrel::worker {

// The failure's message (what()).
std::string failure_message(const std::exception_ptr& e);

// The name of the failure's kind: the kind name of the DevTools client's and the uploader's
// failures ("TimeoutError", "PublishError", ...), else the unqualified name of its type.
std::string failure_kind(const std::exception_ptr& e);

// "Kind: message", followed by the chain of nested failures, one per line: the trace written
// under an error line.
std::string failure_trace(const std::exception_ptr& e);

// Whether the failure says that the batch folder, or a file in it, vanished.
bool is_not_found(const std::exception_ptr& e);

}  // namespace zentrel::worker
