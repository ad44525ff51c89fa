#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Models/date_time.h"
#include "Support/json.h"

// A day marker: counts while its date is today, local time. Stored as
// {"age": "2024-05-01 09:30:00.123456"}, local time without a zone.
struct CachedResponse {
    DateTime age;

    bool isValid() const; // age falls on Clock::now()'s local date

    // TypeError unless "age" is a string; FormatError when it does not parse.
    static CachedResponse fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const CachedResponse &, const CachedResponse &) = default;
};

// A stored service answer, valid for the rest of the local day on which it arrived.
struct CachedResponseData {
    using Headers = std::map<std::string, std::vector<std::string>>;

    Json data;    // the answer body as delivered: object, list, text or number
    DateTime age; // local time it was stored
    int statusCode = 0;
    Headers headers;

    bool isValid() const; // age falls on Clock::now()'s local date

    // "data" may hold any value (null too) but must be present; "age" a date-time string,
    // "statusCode" an integer, "headers" an object of string arrays. TypeError/FormatError.
    // Header bytes that JSON text cannot hold are written base64-encoded and read back as
    // they were; entries written before that read as ever.
    static CachedResponseData fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const CachedResponseData &, const CachedResponseData &) = default;
};

template<>
struct std::hash<CachedResponse> {
    std::size_t operator()(const CachedResponse &r) const noexcept;
};

template<>
struct std::hash<CachedResponseData> {
    std::size_t operator()(const CachedResponseData &r) const noexcept;
};
