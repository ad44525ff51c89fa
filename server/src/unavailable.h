#pragma once

#include <stdexcept>

namespace presentia::server {

// Something a request needs (the database, the screenshot folder's disk) cannot be had now, and
// nothing of the request was kept: the client may send it again. Answered 503 and logged.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace presentia::server
