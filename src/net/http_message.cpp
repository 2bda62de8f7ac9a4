/*
 * Builds and reads HTTP messages as plain values, without touching a socket. Request::make splits
 * the raw target and decodes path and query at once, while cookies and JSON are parsed anew on
 * each call. Responses are assembled from a status, a header list and a body, or a file range in
 * the case of file_response, which opens no file and only records path, offset and length. Header
 * lookups on both sides share first_header, which ignores case and takes the first match. Unusable
 * input leaves as HttpError or ValidationError where it has to be answered with an error.
 */
#include "net/http_message.h"

#include <cctype>
#include <stdexcept>
#include <system_error>

#include "net/errors.h"
#include "net/mime.h"

#include "base/json_read.h"
#include "base/text.h"

namespace zentrel::net {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) { return base::lower_ascii(s); }

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Returns -1 for anything but a hex digit; url_decode uses that as its validity test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string first_header(const HeaderList& headers, const std::string& name) {
  std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return "";
}

}  // namespace

std::string url_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape counts only with two hex digits after it: "%41" gives 4 * 16 + 1 = 65, "A", while
    // "100%" and "%zz" stay as written. Decoding is a single pass, so "%2541" becomes "%41" and
    // not "A".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

Request Request::make(std::string method, std::string target, std::string body, HeaderList headers) {
  Request r;
  r.method = std::move(method);
  // The cast matters: toupper is undefined for negative char values.
  for (auto& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.target = std::move(target);
  r.body = std::move(body);
  r.headers = std::move(headers);
  // Split before decoding, so an encoded "%3F" stays part of the path. In the same way "&" and "="
  // are found below before each key and value is decoded.
  auto q = r.target.find('?');
  r.path = url_decode(std::string_view(r.target).substr(0, q));
  if (q != std::string::npos) {
    std::string_view qs = std::string_view(r.target).substr(q + 1);
    while (!qs.empty()) {
      auto amp = qs.find('&');
      std::string_view item = qs.substr(0, amp);
      // Empty items, as in "a=1&&b=2", are skipped. An item without "=" becomes a key with an
      // empty value, and repeated keys are all kept in order.
      if (!item.empty()) {
        auto eq = item.find('=');
        std::string k = url_decode(item.substr(0, eq), true);
        std::string v = eq == std::string_view::npos ? "" : url_decode(item.substr(eq + 1), true);
        r.query.emplace_back(std::move(k), std::move(v));
      }
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  return r;
}

std::string Request::header(const std::string& name) const { return first_header(headers, name); }

// The first of several equal keys wins; nothing is returned only when the key is absent, so "?a"
// gives an empty string for "a".
std::optional<std::string> Request::query_param(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

const std::string& Request::path_param(const std::string& name) const { return path_params.at(name); }

// Merges all Cookie headers into one map, where a later cookie replaces an earlier one of the same
// name. An item without "=" is stored as a value under the empty name.
std::map<std::string, std::string> Request::cookies() const {
  std::map<std::string, std::string> out;
  std::string want = "cookie";
  for (const auto& [k, v] : headers) {
    if (lower(k) != want) continue;
    std::string_view s = v;
    while (!s.empty()) {
      auto semi = s.find(';');
      std::string_view item = s.substr(0, semi);
      auto eq = item.find('=');
      std::string name = trim(item.substr(0, eq == std::string_view::npos ? 0 : eq));
      std::string value = eq == std::string_view::npos ? trim(item) : trim(item.substr(eq + 1));
      // Strips one enclosing pair of quotes; the size test keeps a lone quote from counting as
      // both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!name.empty() || !value.empty()) out[name] = value;
      if (semi == std::string_view::npos) break;
      s.remove_prefix(semi + 1);
    }
  }
  return out;
}

std::optional<std::string> Request::cookie(const std::string& name) const {
  auto all = cookies();
  auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

Json Request::json() const {
  try {
    return base::parse_outside_json(body);
  } catch (const base::JsonTooDeep&) {
    // Too deep nesting is answered with 400, unlike the malformed JSON below, which becomes a
    // ValidationError.
    throw HttpError(400, "请求内容嵌套过深（最多 " + std::to_string(base::JSON_MAX_DEPTH) + " 层）");
  } catch (const Json::exception& e) {
    // A parse error, or a number too large for any type (which nlohmann raises as out_of_range).
    const auto* parse = dynamic_cast<const Json::parse_error*>(&e);
    // nlohmann counts bytes from 1 and the reported position counts from 0. Errors without a
    // position give 0.
    const std::size_t byte = parse && parse->byte > 0 ? parse->byte - 1 : 0;
    Json err = Json::object();
    err["type"] = "json_invalid";
    err["loc"] = Json::array({"body", static_cast<long long>(byte)});
    err["msg"] = "JSON decode error";
    err["input"] = Json::object();
    // The parser's message quotes the last token read, which can be as long as the body.
    err["ctx"] = Json{{"error", base::excerpt(e.what(), 200)}};
    throw ValidationError(Json::array({err}));
  }
}

Response Response::json(const Json& value, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  // Compact output with non-ASCII text left as UTF-8. With `replace`, invalid UTF-8 becomes the
  // replacement character, where the default handler would throw.
  r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

Response Response::text(std::string body, std::string content_type, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Response Response::html(std::string body, int status) {
  return text(std::move(body), "text/html; charset=utf-8", status);
}

Response Response::bytes(std::string data, std::string content_type, HeaderList extra_headers) {
  Response r = text(std::move(data), std::move(content_type));
  for (auto& h : extra_headers) r.headers.push_back(std::move(h));
  return r;
}

Response Response::redirect(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", location);
  return r;
}

Response Response::detail(int status, const Json& detail) {
  Json body = Json::object();
  body["detail"] = detail;
  return json(body, status);
}

std::string Response::header(const std::string& name) const { return first_header(headers, name); }

void Response::set_header(const std::string& name, std::string value) {
  std::string want = lower(name);
  // Removes every header of that name in whatever case, so exactly one remains, now at the end of
  // the list.
  std::erase_if(headers, [&](const auto& h) { return lower(h.first) == want; });
  headers.emplace_back(name, std::move(value));
}

void Response::add_header(const std::string& name, std::string value) { headers.emplace_back(name, std::move(value)); }

void Response::set_cookie(const Cookie& c) {
  std::string v = c.name + "=" + c.value;
  if (c.http_only) v += "; HttpOnly";
  // Tests for presence, not value: a Max-Age of 0 is still written, and it tells the browser to
  // drop the cookie.
  if (c.max_age) v += "; Max-Age=" + std::to_string(*c.max_age);
  if (!c.path.empty()) v += "; Path=" + c.path;
  if (!c.same_site.empty()) v += "; SameSite=" + c.same_site;
  if (c.secure) v += "; Secure";
  // Added and not set, because each cookie needs its own Set-Cookie line; set_header would drop
  // the earlier ones.
  add_header("Set-Cookie", v);
}

void Response::delete_cookie(const std::string& name, const std::string& path) {
  // A browser replaces a cookie only when name and path match, so `path` must be the one the
  // cookie was set with.
  add_header("Set-Cookie", name + "=\"\"; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=" + path +
                               "; SameSite=lax");
}

// Describes the whole file, or a single byte range when the request asks for one. A Range header
// that is malformed or of another unit is ignored and the whole file is answered; a well-formed
// range that covers no byte gets 416 with the file's size.
Response file_response(const Request& request, const fs::path& path, std::string content_type) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw HttpError(404, "Not Found");
  const std::uint64_t size = fs::file_size(path, ec);
  // The file may vanish between the two checks, which is also a 404.
  if (ec) throw HttpError(404, "Not Found");
  if (content_type.empty()) content_type = mime_type(path);
  Response r;
  r.headers.emplace_back("Content-Type", content_type);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.file = FileBody{path, 0, size, nullptr};

  std::string range = trim(request.header("Range"));
  if (range.empty() || lower(range.substr(0, 6)) != "bytes=") return r;
  std::string range_value = trim(std::string_view(range).substr(6));
  if (range_value.find(',') != std::string::npos) return r;  // several ranges: answer the whole file
  auto dash = range_value.find('-');
  if (dash == std::string::npos) return r;
  std::string a = trim(std::string_view(range_value).substr(0, dash));
  std::string b = trim(std::string_view(range_value).substr(dash + 1));
  auto digits = [](const std::string& s) {
    // At most 18 digits, so the stoull calls below cannot overflow; longer numbers count as
    // malformed.
    return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  std::uint64_t first, last;
  if (a.empty()) {
    if (!digits(b)) return r;
    std::uint64_t n = std::stoull(b);
    if (n == 0) {
      r.file->length = 0;
      r.status = 416;
      r.file.reset();
      r.set_header("Content-Range", "bytes */" + std::to_string(size));
      return r;
    }
    // Suffix form, the last n bytes: "bytes=-5" of a 100-byte file gives 95 to 99, and an n beyond
    // the size gives the whole file.
    first = n >= size ? 0 : size - n;
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!digits(a) || (!b.empty() && !digits(b))) return r;
    first = std::stoull(a);
    // An open or too large end is cut to the last byte: "bytes=90-500" of 100 bytes ends at 99.
    last = b.empty() ? (size == 0 ? 0 : size - 1) : std::min<std::uint64_t>(std::stoull(b), size == 0 ? 0 : size - 1);
    // Compares the end as requested, not the cut one, so "bytes=200-300" of 100 bytes goes on to
    // the 416 below and is not taken for a reversed range.
    if (!b.empty() && std::stoull(b) < first) return r;
  }
  if (size == 0 || first >= size) {
    r.status = 416;
    r.file.reset();
    r.set_header("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  r.status = 206;
  // Both ends are inclusive, hence the + 1: 90 to 99 is 10 bytes, announced as "bytes 90-99/100".
  r.file = FileBody{path, first, last - first + 1, nullptr};
  r.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return r;
}

}  // namespace zentrel::net
