#pragma once
// What the upload page shows in a dialog after the Post click, as the post step reads it.
#include <string>

namespace zentrel::uploader {

enum class DialogKind {
  none,                // no visible dialog
  navigated,           // the page left while its dialogs were read
  content_restricted,  // the video was flagged; the post cannot go on
  ai_label,            // asks to turn on the AI-generated label
  continue_to_post,    // asks to confirm posting
  pre_publish_review,  // offers to publish before the review ends
  unknown,             // a dialog of none of the kinds above
};

struct OpenDialog {
  DialogKind kind = DialogKind::none;
  std::string title;  // the dialog's heading; empty when there is none
};

}  // namespace zentrel::uploader
