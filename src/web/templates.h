#pragma once
// Page templates: Mustache files in src/templates below the bundle root, rendered with a few
// text variables (HTML-escaped by the engine). A variable without a value renders as nothing and
// counts as false in a section.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zentrel::web {

using TemplateVars = std::map<std::string, std::optional<std::string>>;

class Templates {
 public:
  explicit Templates(std::filesystem::path folder);

  // Reads the template afresh and renders it. Throws std::runtime_error when the file cannot be
  // read or the template does not parse.
  std::string render(const std::string& name, const TemplateVars& vars) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace zentrel::web
