#pragma once
// multipart/form-data bodies: building one for an upload, and reading one (for the stand-ins).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zentrel::net {

struct MultipartPart {
  std::string name;
  std::string filename;      // empty for a text field
  std::string content_type;  // empty for a text field
  std::string data;
  std::filesystem::path source;  // when set, the content is this file's, read only while sending
  bool is_file() const { return !filename.empty() || !content_type.empty(); }
};

// One stretch of an encoded body: a text, or (when `file` is set) the whole content of a file.
struct BodyPiece {
  std::string text;
  std::filesystem::path file;
};

// The bytes the pieces make, file sizes taken now. Throws std::filesystem::filesystem_error.
std::uint64_t body_length(const std::vector<BodyPiece>& pieces);

class MultipartForm {
 public:
  MultipartForm();
  void add_field(std::string name, std::string value);
  void add_file(std::string name, std::string filename, std::string content_type, std::string data);
  // A file part whose content stays on disk until it is sent (see pieces()).
  void add_file_from(std::string name, std::string filename, std::string content_type,
                     std::filesystem::path source);

  // "multipart/form-data; boundary=..." for the Content-Type header.
  std::string content_type() const;
  // The encoded body. The boundary is chosen afresh when a part happens to contain it.
  std::string body();
  // The encoded body as pieces to send in order, parts from disk left there, so a body of any size
  // costs little memory. Reading a part's file to check the boundary may throw filesystem_error.
  std::vector<BodyPiece> pieces();
  const std::string& boundary() const { return boundary_; }
  const std::vector<MultipartPart>& parts() const { return parts_; }

 private:
  std::vector<MultipartPart> parts_;
  std::string boundary_;
};

// Reads a multipart/form-data body given its Content-Type header value. Throws std::runtime_error
// when the header has no boundary or the body is malformed.
std::vector<MultipartPart> parse_multipart(const std::string& content_type, const std::string& body);

}  // namespace zentrel::net
