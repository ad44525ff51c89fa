#include "data_owner.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace presentia::server {

namespace {
std::string userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}
} // namespace

void requireDataOwner(const std::filesystem::path &dataDir, const std::string &command)
{
    struct stat st {};
    if (::stat(dataDir.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return;
        throw std::runtime_error("cannot read the data folder " + dataDir.string() + ": " + std::strerror(errno));
    }
    const uid_t me = ::geteuid();
    if (st.st_uid == me)
        return;
    const std::string owner = userName(st.st_uid);
    throw std::runtime_error("the data folder " + dataDir.string() + " belongs to " + owner + ", not to " + userName(me)
                             + "; files made by " + command + " would not be readable by the service. Run it as "
                             + owner + ", for example: runuser -u " + owner + " -- presentia-server " + command
                             + " ...");
}

} // namespace presentia::server
