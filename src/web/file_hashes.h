#pragma once
// Content hashes of whole videos, computed off the loop so that the worker's browsers keep going
// while a request waits for them.
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zentrel::web {

// Lower-case hex SHA-256 of each file, in order. A file that cannot be read fails the whole call
// with its file-system error; more than ten minutes answers 500.
boost::asio::awaitable<std::vector<std::string>> hash_files(std::vector<std::filesystem::path> paths);

}  // namespace zentrel::web
