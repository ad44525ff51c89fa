#pragma once
#include <filesystem>
#include <string>

namespace presentia::server {

// Every file in a data folder must stay its owner's: the service runs as that user, and a
// database, key or release written by anyone else (root, typically) locks it out. Throws
// std::runtime_error naming the right user when the process runs as another; a folder that
// does not exist yet is whoever makes it.
void requireDataOwner(const std::filesystem::path &dataDir, const std::string &command);

} // namespace presentia::server
