/*
 * Turns what is wrong with a video file or a caption into coded problems with a message for the
 * operator. blocking_summary runs both checks and keeps the blocking problems alone, so a caller
 * that needs the warnings has to call file_problems itself. Nothing is remembered: each call looks
 * at the files again.
 */
#include "web/preflight.h"

#include <fstream>
#include <system_error>

#include "base/text.h"

namespace zentrel::web {
namespace fs = std::filesystem;

std::vector<Problem> file_problems(const fs::path& file) {
  std::vector<Problem> out;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  std::ifstream probe;
  // Opening the file shows whether it can be read, which its status alone does not tell.
  if (!ec && fs::is_regular_file(status)) probe.open(file, std::ios::binary);
  if (ec || !fs::is_regular_file(status) || !probe) {
    out.push_back({"unreadable", "文件无法读取", true});
  } else if (fs::file_size(file, ec) == 0 || ec) {
    out.push_back({"empty", "文件是空的（0 字节）", true});
  }

  // Digits before the first "_" are meant as a product id; batch creation takes 10 or more.
  const std::string stem = file.stem().string();
  const auto underscore = stem.find('_');
  // An empty head would pass the digit test below, so a name starting with "_" is left out here.
  if (underscore != std::string::npos && underscore > 0) {
    const std::string head = stem.substr(0, underscore);
    // By length of the digits: "01_a.mp4" (2) passes, "1234567_a.mp4" (7) warns, 10 to 20 pass, 21
    // block.
    const bool digits = head.find_first_not_of("0123456789") == std::string::npos;
    // A short run of digits numbers the videos ("01_"); a longer one looks like a product id cut short.
    if (digits && head.size() > NUMBERING_MAX_DIGITS && head.size() < PRODUCT_ID_MIN_DIGITS) {
      out.push_back({"product_id",
                     "商品 ID “" + head + "” 只有 " + std::to_string(head.size()) + " 位（需要 10–20 位），这个视频将不挂商品",
                     false});
    } else if (digits && head.size() > PRODUCT_ID_MAX_DIGITS) {
      out.push_back({"product_id",
                     "商品 ID “" + head + "” 有 " + std::to_string(head.size()) + " 位（最多 20 位），店铺里不会有这个商品",
                     true});
    }
  }
  return out;
}

std::vector<Problem> caption_problems(const std::string& caption) {
  const std::size_t length = base::utf8_length(caption);
  // The limit itself is accepted: 2200 passes, 2201 blocks.
  if (length <= CAPTION_LIMIT) return {};
  return {{"caption_too_long",
           "文案有 " + std::to_string(length) + " 个字符，超过 TikTok 的 " + std::to_string(CAPTION_LIMIT) + " 个字符上限",
           true}};
}

// The caption's problem comes first, without a file name. Line breaks go only between entries, so
// an empty text means nothing blocks.
std::string blocking_summary(const std::vector<fs::path>& files, const std::string& caption) {
  std::string text;
  for (const auto& p : caption_problems(caption))
    if (p.blocking) text += (text.empty() ? "" : "\n") + p.message;
  for (const auto& f : files)
    for (const auto& p : file_problems(f))
      if (p.blocking) text += (text.empty() ? "" : "\n") + f.filename().string() + "：" + p.message;
  return text;
}

}  // namespace zentrel::web
