#pragma once
// Page scripts of the upload flow itself (the catalogue holds those shared by the steps).
namespace zentrel::uploader {

// No argument; true once the upload status shows that the file is fully uploaded.
extern const char* const UPLOAD_COMPLETE_JS;

}  // namespace zentrel::uploader
