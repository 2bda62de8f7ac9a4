/*
 * Renders a named Mustache file from one folder with the caller's variables. Nothing is cached, so
 * an edited template shows at the next render.
 */
#include "web/templates.h"

#include <stdexcept>

#include <kainjow/mustache.hpp>

#include "base/atomic_file.h"

namespace zentrel::web {

Templates::Templates(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string Templates::render(const std::string& name, const TemplateVars& vars) const {
  std::string text;
  try {
    text = base::read_file(folder_ / name);
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error("template " + name + " cannot be read: " + e.what());
  }
  kainjow::mustache::mustache tmpl{text};
  // A parse error is kept in the template object rather than thrown, so it is checked before
  // rendering.
  if (!tmpl.is_valid()) throw std::runtime_error("template " + name + ": " + tmpl.error_message());
  kainjow::mustache::data data;
  for (const auto& [key, value] : vars) {
    if (value) data.set(key, *value);
    else data.set(key, kainjow::mustache::data::type::bool_false);
  }
  return tmpl.render(data);
}

}  // namespace zentrel::web
