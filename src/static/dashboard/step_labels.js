// What each step of the upload page is called on screen. Screenshots and rehearsal steps are
// named by the uploader ("04c_music_selected", "prod_04_not_found", "06c_content_restricted_1");
// the operator reads the step in Chinese and can still find the file by the name in the tooltip.
const STEPS = {
  "01_loaded": "上传页已打开",
  "02_file_set": "已选择视频文件",
  "03_upload_complete": "视频上传完成",
  "04_caption": "已填写文案",
  "04b_product_attached": "已挂商品",
  "04c_music_selected": "已选择音乐",
  "04d_schedule_set": "已设置定时",
  "05_options": "已设置发布选项",
  "05b_product_missing_before_submit": "发布前商品丢失",
  "06_post_click": "点击发布",
  "06_save_draft_clicked": "点击存草稿",
  "06b_continue_confirmed": "已确认继续发布",
  "06c_content_restricted": "内容受限提示",
  "06d_unknown_dialog": "未知弹窗",
  "06f_pre_publish_review": "发布前检查",
  "07_content_restricted": "内容受限",
  "07_draft_saved": "草稿已保存",
  "07_post_result_unclear": "发布结果不明",
  "07_post_success": "发布成功",
  "07_post_success_toast": "发布成功提示",
  "07_post_timeout": "发布超时",
  "07_pre_publish_review_confirmed": "已通过发布前检查",
  "07_unknown_dialog": "未知弹窗",
  "08_ready_to_post": "可以发布（试运行到此为止）",
  "09_discarded": "已放弃（试运行）",
  "music_01_editor_opened": "音乐：编辑器已打开",
  "music_02_favoritos": "音乐：收藏列表",
  "music_03_added": "音乐：已添加",
  "prod_01_modal_open": "商品：添加链接窗口",
  "prod_02_picker_open": "商品：选择窗口",
  "prod_03_searched": "商品：已搜索",
  "prod_04_not_found": "商品：店铺里没有",
  "prod_04_row_selected": "商品：已选中",
  "prod_04a_btn_still_disabled": "商品：确认按钮不可用",
  "prod_04b_step2_name_confirm": "商品：确认名称",
  "prod_04c_step2_btn_disabled": "商品：第二步按钮不可用",
  "prod_05_attached": "商品：已挂上",
  "prod_05a_picker_stuck": "商品：选择窗口卡住",
  "sched_01_programacion": "定时：打开定时设置",
  "sched_01a_date_picker": "定时：日期选择",
  "sched_01b_time_picker": "定时：时间选择",
  "sched_02_set": "定时：已设置",
  "rehearsal_failed": "试运行失败",
};

// The Chinese name of a step or screenshot label; a numbered repeat ("…_2") keeps its number, an
// unknown label stays as it is.
export function stepLabel(label) {
  const name = String(label || "");
  if (STEPS[name]) return STEPS[name];
  const repeat = name.match(/^(.*?)_?(\d+)$/);
  if (repeat && STEPS[repeat[1]]) return `${STEPS[repeat[1]]}（${repeat[2]}）`;
  return name;
}
