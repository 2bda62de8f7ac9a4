#pragma once
// Built-in addresses of the organisation's services, used when the configuration leaves them empty.
// They name the local stand-ins of the demo; a deployment sets auth.base_url, auth.fallback_url and
// log_upload.url in the configuration.
#include <string_view>

namespace zentrel::signin {

inline constexpr std::string_view SENTORRA_URL = "http://127.0.0.1:8790";
// Empty: no fallback address unless the configuration names one.
inline constexpr std::string_view SENTORRA_URL_FALLBACK = "";
// The log receiver's upload address (its path is "/api/upload").
inline constexpr std::string_view LOG_UPLOAD_URL = "http://127.0.0.1:8790/api/upload";

}  // namespace zentrel::signin
