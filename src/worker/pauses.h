#pragma once
// The pause between two videos of a batch, cut short when the operator cancels the batch so that
// a cancelled batch gives back its browser and its account slot within seconds.
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/seams.h"

namespace zentrel::worker {

// Pauses for `seconds` through the seams' sleeper, looking at the batch record every two seconds (real
// time); true when the pause ended because a cancel was requested.
boost::asio::awaitable<bool> pause_unless_cancelled(std::filesystem::path entry, double seconds, base::Seams seams);

// True when the batch record asks for a cancel; an unreadable record counts as one that does not.
bool cancel_requested(const std::filesystem::path& entry, const base::Clock& clock);

}  // namespace zentrel::worker
