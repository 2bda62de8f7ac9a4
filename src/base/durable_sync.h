#pragma once
// Flushing a file's written bytes all the way to the storage medium. On macOS fsync() only hands
// them to the drive, whose cache a power cut can still lose; there the drive is asked to flush
// its cache as well (F_FULLFSYNC).
namespace zentrel::base {

// 0 on success, otherwise -1 with errno set, like fsync(). Works on files and directories.
int durable_sync(int fd);

}  // namespace zentrel::base
