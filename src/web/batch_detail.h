#pragma once
// One batch as its own page shows it: the record's settings, each video with its status, attempts,
// schedule time, posted address, failure category and every screenshot of its diagnostics folder
// (labelled by the step that took it), whether it can be cancelled, which failed videos can be
// sent again, and where videos sent again went. Reads only.
#include <filesystem>
#include <string>

#include "batch_store/folders.h"
#include "web/monitoring.h"

namespace zentrel::web {

// The page's data for the batch entry of area/job_id. A broken link shows as its tombstone record.
// Throws net::HttpError 404 "not found: <area>/<job_id>" when there is no such entry.
Json batch_detail(const batch_store::Store& store, const std::string& area, const std::string& job_id);

// The screenshots (.png, .jpg, .jpeg; hidden files left out) of one video's diagnostics folder,
// in name order (the steps' numbered labels), as [{"label", "file", "url"}].
Json video_screenshots(const std::filesystem::path& batch_entry, const std::string& area, const std::string& job_id,
                       std::size_t video_idx, const std::string& video_filename);

}  // namespace zentrel::web
