#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace presentia::server {

// The executable's command line: "serve" and the administration commands. Returns the exit code.
int runCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace presentia::server
