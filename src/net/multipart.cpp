/*
 * Encodes and decodes multipart/form-data bodies. MultipartForm collects parts, and pieces()
 * frames them with the boundary into texts and file references, which body() joins into one
 * string. Both may replace the boundary, so content_type() has to be read after them for the
 * header to match the body. parse_multipart goes the other way and works on a body held wholly in
 * memory.
 */
#include "net/multipart.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/atomic_file.h"
#include "base/text.h"

namespace zentrel::net {

namespace {

// Gives "zentrel-" and 32 hex digits, 40 characters in all, within the 70 that multipart allows.
// The generator is per thread and so needs no lock.
std::string random_boundary() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string b = "zentrel-";
  for (int i = 0; i < 32; ++i) b += hex[gen() % 16];
  return b;
}

// A name or file name inside the quoted Content-Disposition parameters, escaped as browsers do:
// the quote and line breaks become percent escapes.
std::string quote_param(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string lower(std::string_view s) { return base::lower_ascii(s); }

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The value of parameter `key` in a header value such as `form-data; name="a"; filename="b"`.
std::string header_param(const std::string& value, const std::string& key) {
  // Each round starts at a semicolon, so the leading value ("form-data") is skipped. With key
  // "filename", `form-data; name="a"; filename="b"` first reads name, then continues behind its
  // closing quote and returns b.
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string::npos) {
    ++pos;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    auto eq = value.find('=', pos);
    if (eq == std::string::npos) break;
    std::string k = lower(trim(value.substr(pos, eq - pos)));
    std::string v;
    size_t end;
    // Inside quotes a semicolon is part of the value, and a backslash makes the next character
    // literal: `"a\"b"` gives a"b.
    if (eq + 1 < value.size() && value[eq + 1] == '"') {
      end = eq + 2;
      while (end < value.size() && value[end] != '"') {
        if (value[end] == '\\' && end + 1 < value.size()) ++end;
        v += value[end++];
      }
      // Steps over the closing quote. Without one, the value runs to the end and the next find
      // simply reports nothing.
      ++end;
    } else {
      end = value.find(';', eq + 1);
      v = trim(value.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
    }
    if (k == key) return v;
    pos = end == std::string::npos ? value.size() : end;
  }
  // A missing parameter and an empty one look the same to the caller.
  return "";
}

// Whether the file holds `needle`, read in blocks that overlap by the needle's length.
bool file_contains(const std::filesystem::path& file, const std::string& needle) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::filesystem::filesystem_error("cannot open", file, std::make_error_code(std::errc::no_such_file_or_directory));
  std::string window;
  std::string block(1 << 16, '\0');
  // The last, short read ends the loop only after its gcount() bytes have been searched too.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    window.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (window.find(needle) != std::string::npos) return true;
    // Keeps the last needle.size() bytes, so a match split across two blocks is still found. For a
    // 40-byte needle the window stays within 65536 + 40 bytes.
    if (window.size() > needle.size()) window.erase(0, window.size() - needle.size());
  }
  if (in.bad()) throw std::filesystem::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
  return false;
}

}  // namespace

std::uint64_t body_length(const std::vector<BodyPiece>& pieces) {
  std::uint64_t n = 0;
  for (const auto& p : pieces) n += p.file.empty() ? p.text.size() : std::filesystem::file_size(p.file);
  return n;
}

MultipartForm::MultipartForm() : boundary_(random_boundary()) {}

void MultipartForm::add_field(std::string name, std::string value) {
  parts_.push_back({std::move(name), "", "", std::move(value), {}});
}

void MultipartForm::add_file(std::string name, std::string filename, std::string content_type, std::string data) {
  // A non-empty type makes is_file() true even when the file name is empty.
  if (content_type.empty()) content_type = "application/octet-stream";
  parts_.push_back({std::move(name), std::move(filename), std::move(content_type), std::move(data), {}});
}

void MultipartForm::add_file_from(std::string name, std::string filename, std::string content_type,
                                  std::filesystem::path source) {
  add_file(std::move(name), std::move(filename), std::move(content_type), {});
  parts_.back().source = std::move(source);
}

std::string MultipartForm::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

std::vector<BodyPiece> MultipartForm::pieces() {
  // After a clash every part is checked again, since the new boundary might occur in one that
  // passed before.
  for (bool clash = true; clash;) {
    clash = false;
    for (const auto& p : parts_) {
      if (p.source.empty() ? p.data.find(boundary_) != std::string::npos : file_contains(p.source, boundary_))
        clash = true;
    }
    if (clash) boundary_ = random_boundary();
  }
  std::vector<BodyPiece> out;
  std::string text;
  for (const auto& p : parts_) {
    text += "--" + boundary_ + "\r\n";
    text += "Content-Disposition: form-data; name=\"" + quote_param(p.name) + "\"";
    if (p.is_file()) {
      text += "; filename=\"" + quote_param(p.filename) + "\"\r\n";
      text += "Content-Type: " + p.content_type + "\r\n";
    } else {
      text += "\r\n";
    }
    text += "\r\n";
    if (p.source.empty()) {
      text += p.data;
    } else {
      // The text gathered so far has to go out before the file. A form with a single file gives
      // three pieces: its headers, the file, and the line break with the closing boundary.
      out.push_back({std::move(text), {}});
      out.push_back({{}, p.source});
      // A moved-from string has unspecified content, so it is emptied before reuse.
      text.clear();
    }
    // This line break belongs to the next delimiter, not to the part's data.
    text += "\r\n";
  }
  text += "--" + boundary_ + "--\r\n";
  out.push_back({std::move(text), {}});
  return out;
}

// Loads every file part into memory, which pieces() avoids.
std::string MultipartForm::body() {
  std::string out;
  for (auto& piece : pieces()) out += piece.file.empty() ? piece.text : base::read_file(piece.file);
  return out;
}

std::vector<MultipartPart> parse_multipart(const std::string& content_type, const std::string& body) {
  if (lower(content_type).rfind("multipart/form-data", 0) != 0)
    throw std::runtime_error("not a multipart/form-data body");
  std::string boundary = header_param(content_type, "boundary");
  if (boundary.empty()) throw std::runtime_error("multipart body without boundary");
  const std::string delim = "--" + boundary;
  std::vector<MultipartPart> parts;
  // Anything before the first delimiter is skipped.
  size_t pos = body.find(delim);
  if (pos == std::string::npos) throw std::runtime_error("multipart body without its boundary");
  // Each round starts with pos on the "--" of a delimiter. After it, "--" ends the body and a line
  // break opens another part; anything else is malformed.
  for (;;) {
    pos += delim.size();
    if (body.compare(pos, 2, "--") == 0) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) throw std::runtime_error("malformed multipart body");
    pos += 2;
    auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) throw std::runtime_error("malformed multipart part headers");
    MultipartPart part;
    bool has_filename = false;
    std::string headers = body.substr(pos, head_end - pos);
    size_t line_start = 0;
    while (line_start <= headers.size()) {
      auto line_end = headers.find("\r\n", line_start);
      std::string line = headers.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
          part.name = header_param(value, "name");
          // Looked up apart from the value, because filename="" also marks a file part; it then
          // gets a default type below and is_file() holds.
          has_filename = value.find("filename=") != std::string::npos;
          part.filename = header_param(value, "filename");
        } else if (name == "content-type") {
          part.content_type = value;
        }
      }
      if (line_end == std::string::npos) break;
      line_start = line_end + 2;
    }
    if (has_filename && part.content_type.empty()) part.content_type = "application/octet-stream";
    size_t data_start = head_end + 4;
    // The search includes the line break before the delimiter, so that stays out of the data. For
    // an empty part it matches right at data_start.
    auto next = body.find("\r\n" + delim, data_start);
    if (next == std::string::npos) throw std::runtime_error("multipart body ends inside a part");
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    // Skips that line break, so that pos is on the delimiter again for the next round.
    pos = next + 2;
  }
}

}  // namespace zentrel::net
