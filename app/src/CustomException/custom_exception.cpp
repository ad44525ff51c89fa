#include "CustomException/custom_exception.h"

CustomExcepton::CustomExcepton(QString message) : exceptionmessage(std::move(message)) {}

CustomExcepton::CustomExcepton(const std::string &message) : exceptionmessage(QString::fromStdString(message)) {}

CustomExcepton::CustomExcepton(const char *message) : exceptionmessage(QString::fromUtf8(message)) {}

const char *CustomExcepton::what() const noexcept
{
    // Rebuilt on each call so that a changed message is never reported stale.
    try {
        _utf8 = exceptionmessage.toStdString();
    } catch (...) {
        return "";
    }
    return _utf8.c_str();
}
