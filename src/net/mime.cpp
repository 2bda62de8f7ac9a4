/*
 * Looks up a content type by a path's extension in a fixed table, without opening the file.
 */
#include "net/mime.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace zentrel::net {

std::string mime_type(const std::filesystem::path& path) {
  // Keys need the leading dot and lower case, since the extension is lowered before the
  // comparison; an upper-case key would never match.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},  {".log", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},            {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
      {".webp", "image/webp"},                {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},                  {".mp4", "video/mp4"},
      {".m4v", "video/x-m4v"},                {".mov", "video/quicktime"},
      {".webm", "video/webm"},                {".mkv", "video/x-matroska"},
      {".avi", "video/x-msvideo"},            {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},                  {".m4a", "audio/mp4"},
      {".zip", "application/zip"},            {".pdf", "application/pdf"},
      {".woff", "font/woff"},                 {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                   {".map", "application/json"},
  };
  // Only the last extension counts: "a.tar.gz" gives ".gz", which is not in the table and so falls
  // to the default. A name such as ".html" has no extension at all and ends there too.
  std::string ext = path.extension().string();
  // The unsigned char parameter matters, as tolower is undefined for negative values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace zentrel::net
