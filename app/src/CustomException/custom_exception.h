#pragma once
#include <QString>

#include <exception>
#include <string>

// The one failure the pages catch: exceptionmessage is written for the person using the
// program and is shown to them as it stands.
class CustomExcepton : public std::exception {
public:
    explicit CustomExcepton(QString message);
    explicit CustomExcepton(const std::string &message);
    explicit CustomExcepton(const char *message);

    QString exceptionmessage;

    // The message as UTF-8.
    const char *what() const noexcept override;

private:
    mutable std::string _utf8;
};
