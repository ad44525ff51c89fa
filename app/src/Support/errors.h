#pragma once
#include <stdexcept>
#include <string>

// A JSON value of the wrong kind, or a required member missing or null.
class TypeError : public std::runtime_error {
public:
    explicit TypeError(const std::string &what) : std::runtime_error(what) {}
};

// A text that should hold a date-time (or another formatted value) but does not parse.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string &what) : std::runtime_error(what) {}
};
