/*
 * Holds the fixed table of failure categories and serves it whole, by name, or as JSON. The table
 * is built at compile time and never changes, so the views and references handed out stay valid
 * for the whole run.
 */
#include "web/category_labels.h"

#include <array>

namespace zentrel::web {

namespace {

// The row order is the order served. Rows that leave out the last field get retry_helps = true.
// The size must match the row count: too small does not compile, too large adds rows with empty
// names.
constexpr std::array<CategoryLabel, 15> LABELS{{
    {"post_interrupted", "需核对是否已发布", "yellow",
     "已点击发布，但程序在看到结果之前停止了。视频可能已经发出：请先到 TikTok 上确认，再决定是否重发。"},
    {"product_not_found", "商品不在店铺", "red",
     "文件名开头的商品 ID 不在该账号的店铺商品里。请换一个账号，或先把商品加入店铺；重试没有用。", false},
    {"product_commit_stuck", "商品选择卡住", "orange", "确认商品后选择窗口没有关闭。通常重试即可；反复出现请看截图。"},
    {"music_tab_stuck", "音乐切换失败", "yellow", "收藏标签显示 0 首，标签没有切换过去。重试通常可以解决。"},
    {"music_not_found", "音乐未收藏", "red",
     "收藏列表已显示，但没有所选音乐。请在该账号的 TikTok 收藏里加入这首音乐（账号数据问题，不是故障）。", false},
    {"post_timeout", "发布超时", "yellow",
     "发布后没有等到成功提示，视频可能已经发出。请先到 TikTok 上确认，再决定是否重发。"},
    {"content_restricted", "内容受限", "red", "TikTok 标记了这个视频的内容，不会自动重试。请更换或修改视频。", false},
    {"login_required", "请重新登录", "yellow",
     "该浏览器环境里的 TikTok 已退出登录。请在 HubStudio 中打开这个环境重新登录。"},
    {"captcha", "验证码/风控", "yellow", "出现了验证码或风控检查，需要人工在该账号的浏览器里处理。"},
    {"hubstudio_kernel", "缺少浏览器内核", "orange",
     "HubStudio 缺少该环境需要的浏览器内核。请在 HubStudio 中下载对应内核后重试。"},
    {"hubstudio_busy", "浏览器启动失败", "orange",
     "HubStudio 没能启动该账号的浏览器。请确认 HubStudio 正在运行、环境没有被占用，然后重试。"},
    {"unknown_dialog", "未知弹窗", "orange", "发布时被一个未识别的弹窗挡住。请看截图了解弹窗内容。"},
    {"tiktok_http_error", "TikTok 请求错误", "orange", "TikTok 页面返回了 HTTP 错误，通常是限流。请稍后再试。"},
    {"other", "其他错误", "gray", "未归入任何类别的错误，请查看原始错误信息。"},
    {"none", "无错误信息", "gray", ""},
}};

}  // namespace

std::span<const CategoryLabel> category_labels() { return LABELS; }

// Tries the exact name, then the "other" row; the last row is returned only if the table had no
// "other", so there is always a row to refer to.
const CategoryLabel& category_label(std::string_view name) {
  for (const auto& c : LABELS)
    if (c.name == name) return c;
  for (const auto& c : LABELS)
    if (c.name == "other") return c;
  return LABELS.back();
}

nlohmann::ordered_json category_labels_json() {
  auto rows = nlohmann::ordered_json::array();
  for (const auto& c : LABELS)
    rows.push_back(
        {{"name", c.name}, {"label", c.label}, {"color", c.color}, {"hint", c.hint}, {"retry_helps", c.retry_helps}});
  return {{"categories", std::move(rows)}};
}

}  // namespace zentrel::web
