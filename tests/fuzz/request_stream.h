#pragma once
// An HTTP connection in memory: the service reads one request from a buffer and gives the raw
// answer, and the request is handled entirely on the calling thread.
#include "service.h"

#include <string>
#include <string_view>

namespace fuzzing {

inline std::string serve(const presentia::server::Service &service, std::string_view request)
{
    return service.serveInMemory(request);
}

} // namespace fuzzing
