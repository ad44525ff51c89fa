#pragma once
// Decoding, encoding, text and hash helpers shared by the JSON records, so every record
// fails the same way: TypeError for a missing, null or wrong-kind member, FormatError for
// an unreadable date-time, each message naming the record and the member.
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Models/date_time.h"
#include "Models/number.h"
#include "Models/record_list.h"
#include "Support/errors.h"
#include "Support/json.h"

namespace RecordJson {

// Throws TypeError unless `value` is a JSON object.
void requireObject(const Json &value, std::string_view record);

// The member, or nullptr when it is missing or null.
const Json *find(const Json &obj, std::string_view key);

std::string requiredString(const Json &obj, std::string_view key, std::string_view record);
std::optional<std::string> optionalString(const Json &obj, std::string_view key, std::string_view record);
Number requiredNumber(const Json &obj, std::string_view key, std::string_view record);
std::optional<Number> optionalNumber(const Json &obj, std::string_view key, std::string_view record);
qint64 requiredInteger(const Json &obj, std::string_view key, std::string_view record);
bool requiredBool(const Json &obj, std::string_view key, std::string_view record);
DateTime requiredDateTime(const Json &obj, std::string_view key, std::string_view record);
std::optional<DateTime> optionalDateTime(const Json &obj, std::string_view key, std::string_view record);

[[noreturn]] void missing(std::string_view key, std::string_view record);
[[noreturn]] void rethrowIn(std::string_view key, std::string_view record); // inside a catch block

// The member must be an object; it is decoded by T::fromJson.
template<typename T>
T requiredRecord(const Json &obj, std::string_view key, std::string_view record)
{
    const Json *v = find(obj, key);
    if (!v)
        missing(key, record);
    try {
        return T::fromJson(*v);
    } catch (...) {
        rethrowIn(key, record);
    }
}

// The member must be an array of objects, each decoded by T::fromJson in order.
template<typename T>
std::vector<T> requiredList(const Json &obj, std::string_view key, std::string_view record)
{
    const Json *v = find(obj, key);
    if (!v)
        missing(key, record);
    if (!v->is_array())
        throw TypeError(std::string(record) + ": member \"" + std::string(key) + "\" must be an array, not "
                        + v->type_name());
    std::vector<T> items;
    items.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        try {
            items.push_back(T::fromJson((*v)[i]));
        } catch (...) {
            rethrowIn(std::string(key) + "[" + std::to_string(i) + "]", record);
        }
    }
    return items;
}

template<typename T>
Json listToJson(const RecordList<T> &items)
{
    Json a = Json::array();
    for (const T &item : items)
        a.push_back(item.toJson());
    return a;
}

inline Json toJson(const std::optional<std::string> &v) { return v ? Json(*v) : Json(nullptr); }
inline Json toJson(const std::optional<Number> &v) { return v ? v->toJson() : Json(nullptr); }
inline Json toJson(const std::optional<DateTime> &v) { return v ? DateTimeConverter::toJson(*v) : Json(nullptr); }

// Text forms of field values; none is written as "null".
inline std::string text(const std::string &v) { return v; }
inline std::string text(const Number &v) { return v.toString(); }
inline std::string text(const DateTime &v) { return v.toString(); }
inline std::string text(qint64 v) { return std::to_string(v); }
inline std::string text(bool v) { return v ? "true" : "false"; }
template<typename T>
std::string text(const std::optional<T> &v)
{
    return v ? text(*v) : std::string("null");
}
template<typename T>
std::string text(const RecordList<T> &items)
{
    std::string s = "[";
    bool first = true;
    for (const T &item : items) {
        if (!first)
            s += ", ";
        first = false;
        s += item.toString();
    }
    return s + "]";
}

// Hashing: a seed per record type, then each field in order.
constexpr std::size_t typeSeed(std::string_view recordName)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (char c : recordName)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::size_t>(h);
}

inline void combine(std::size_t &seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

// Consistent with Json equality, under which 7 equals 7.0.
std::size_t jsonHash(const Json &value);

template<typename T>
std::size_t hashOne(const T &v)
{
    return std::hash<T>{}(v);
}
inline std::size_t hashOne(const Json &v) { return jsonHash(v); }
template<typename T>
std::size_t hashOne(const RecordList<T> &items)
{
    std::size_t seed = items.size();
    for (const T &item : items)
        combine(seed, std::hash<T>{}(item));
    return seed;
}

template<typename... Fields>
std::size_t hashFields(std::string_view recordName, const Fields &...fields)
{
    std::size_t seed = typeSeed(recordName);
    (combine(seed, hashOne(fields)), ...);
    return seed;
}

} // namespace RecordJson
