/*
 * Reads typed members out of JSON objects and reports failures with the record and member they
 * belong to. Required readers go through present, which refuses an absent member and a null alike;
 * optional readers go through find and return nullopt for both. Errors from converting a number or
 * date-time pass through rethrowIn, which adds the place and keeps the error type. Separately,
 * jsonHash computes a hash that agrees with Json equality.
 */
#include "Models/record_json.h"

#include <limits>

namespace RecordJson {

namespace {

std::string where(std::string_view key, std::string_view record)
{
    return std::string(record) + ": member \"" + std::string(key) + "\"";
}

[[noreturn]] void wrongKind(const Json &v, std::string_view key, std::string_view record, std::string_view expected)
{
    throw TypeError(where(key, record) + " must be " + std::string(expected) + ", not " + v.type_name());
}

// The reference points into obj, so it is valid only while obj lives unchanged.
const Json &present(const Json &obj, std::string_view key, std::string_view record)
{
    const Json *v = find(obj, key);
    if (!v)
        missing(key, record);
    return *v;
}

} // namespace

// Must run before the member readers: looking up a key in an array or number simply finds nothing,
// so the error would wrongly speak of a missing member.
void requireObject(const Json &value, std::string_view record)
{
    if (!value.is_object())
        throw TypeError(std::string(record) + ": expected a JSON object, not " + value.type_name());
}

// Treats null as absent, so callers need one check for both. The pointer is borrowed from obj.
const Json *find(const Json &obj, std::string_view key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

void missing(std::string_view key, std::string_view record)
{
    throw TypeError(where(key, record) + " is missing or null");
}

// Call only from inside a catch block, since a bare throw with no exception in flight ends the
// process. TypeError and FormatError are thrown anew with the place in front; any other exception
// passes through unchanged.
void rethrowIn(std::string_view key, std::string_view record)
{
    try {
        throw;
    } catch (const TypeError &e) {
        throw TypeError(where(key, record) + ": " + e.what());
    } catch (const FormatError &e) {
        throw FormatError(where(key, record) + ": " + e.what());
    }
}

std::string requiredString(const Json &obj, std::string_view key, std::string_view record)
{
    const Json &v = present(obj, key, record);
    if (!v.is_string())
        wrongKind(v, key, record, "a string");
    return v.get<std::string>();
}

std::optional<std::string> optionalString(const Json &obj, std::string_view key, std::string_view record)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongKind(*v, key, record, "a string or null");
    return v->get<std::string>();
}

Number requiredNumber(const Json &obj, std::string_view key, std::string_view record)
{
    const Json &v = present(obj, key, record);
    if (!v.is_number())
        wrongKind(v, key, record, "a number");
    // The kind is already checked, but an unsigned value above the qint64 maximum still throws,
    // and that message names no member.
    try {
        return Number::fromJson(v);
    } catch (...) {
        rethrowIn(key, record);
    }
}

std::optional<Number> optionalNumber(const Json &obj, std::string_view key, std::string_view record)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        wrongKind(*v, key, record, "a number or null");
    try {
        return Number::fromJson(*v);
    } catch (...) {
        rethrowIn(key, record);
    }
}

qint64 requiredInteger(const Json &obj, std::string_view key, std::string_view record)
{
    const Json &v = present(obj, key, record);
    // Must come before the integer test, which is also true for unsigned values. Without the range
    // check, 9223372036854775808 would turn negative in the cast.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw TypeError(where(key, record) + " is out of range");
        return static_cast<qint64>(v.get<std::uint64_t>());
    }
    // A real is refused even when it is whole, so 7.0 is not accepted for 7.
    if (!v.is_number_integer())
        wrongKind(v, key, record, "an integer");
    return v.get<qint64>();
}

bool requiredBool(const Json &obj, std::string_view key, std::string_view record)
{
    const Json &v = present(obj, key, record);
    if (!v.is_boolean())
        wrongKind(v, key, record, "a boolean");
    return v.get<bool>();
}

DateTime requiredDateTime(const Json &obj, std::string_view key, std::string_view record)
{
    const Json &v = present(obj, key, record);
    // The converter checks the kind and the text itself but knows neither record nor key, so its
    // errors get them here.
    try {
        return DateTimeConverter::fromJson(v);
    } catch (...) {
        rethrowIn(key, record);
    }
}

std::optional<DateTime> optionalDateTime(const Json &obj, std::string_view key, std::string_view record)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    try {
        return DateTimeConverter::fromJson(*v);
    } catch (...) {
        rethrowIn(key, record);
    }
}

// Values that compare equal must hash equally; unequal ones may collide. Arrays and objects are
// hashed recursively.
std::size_t jsonHash(const Json &value)
{
    std::size_t seed = 0;
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return 0x6e756c6cu;
    case Json::value_t::boolean:
        return value.get<bool>() ? 0x74727565u : 0x66616c73u;
    // Large integers that round to the same double share a hash, which costs a collision but
    // breaks nothing.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Json equality compares numbers by value across kinds (7 == 7.0).
        return std::hash<double>{}(value.get<double>());
    case Json::value_t::string:
        return std::hash<std::string>{}(value.get_ref<const std::string &>());
    case Json::value_t::array:
        // Order counts, because each element is combined into the seed left by the one before.
        seed = typeSeed("array");
        for (const Json &e : value)
            combine(seed, jsonHash(e));
        return seed;
    case Json::value_t::object:
        seed = typeSeed("object");
        // Key and value both enter the seed; with keys alone, {"a":1} and {"a":2} would collide.
        for (const auto &[k, v] : value.items()) {
            combine(seed, std::hash<std::string>{}(k));
            combine(seed, jsonHash(v));
        }
        return seed;
    case Json::value_t::binary:
        seed = typeSeed("binary");
        for (auto b : value.get_binary())
            combine(seed, b);
        return seed;
    }
    return seed;
}

} // namespace RecordJson
