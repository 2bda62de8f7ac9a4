#pragma once
// multipart/form-data bodies: building one for an upload, and reading one (for the stand-ins).
#include <string>
#include <vector>

namespace zentrel::net {

struct MultipartPart {
  std::string name;
  std::string filename;      // empty for a text field
  std::string content_type;  // empty for a text field
  std::string data;
  bool is_file() const { return !filename.empty() || !content_type.empty(); }
};

class MultipartForm {
 public:
  MultipartForm();
  void add_field(std::string name, std::string value);
  void add_file(std::string name, std::string filename, std::string content_type, std::string data);

  // "multipart/form-data; boundary=..." for the Content-Type header.
  std::string content_type() const;
  // The encoded body. The boundary is chosen afresh when a part happens to contain it.
  std::string body();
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
