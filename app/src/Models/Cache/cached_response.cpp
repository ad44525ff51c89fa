/*
 * Stores service answers and day markers as JSON and decides whether they still count today.
 * Reading checks each member in turn and throws at the first bad one; writing turns the age into
 * local text and encodes header bytes that JSON cannot hold. The header helpers come in pairs, one
 * for writing and one for reading, so a change to the stored form must be made on both sides.
 */
#include "Models/Cache/cached_response.h"

#include <QByteArray>

#include <limits>
#include <optional>

#include "Models/record_json.h"
#include "Support/clock.h"

using namespace RecordJson;

namespace {

constexpr std::string_view kResponse = "CachedResponse";
constexpr std::string_view kResponseData = "CachedResponseData";

// Compares calendar dates, not elapsed time: an age of 23:59 stops counting one minute later,
// while one of 00:01 counts for nearly the whole day.
bool isToday(const DateTime &age) { return age.toLocal().isSameDay(Clock::now()); }

// Ages are written as local wall-clock text without a zone, as the store has always held them.
Json ageToJson(const DateTime &age) { return age.toLocal().toString(); }

DateTime ageFromJson(const Json &obj, std::string_view record)
{
    const std::string text = requiredString(obj, "age", record);
    // Only the parse is wrapped: requiredString already receives the member and record names,
    // while the date parser knows neither.
    try {
        return DateTime::parse(text);
    } catch (...) {
        // Must be called inside the handler and must not return, since no value is returned after
        // it.
        rethrowIn("age", record);
    }
}

// Header bytes need not be UTF-8 (HTTP allows Latin-1 and more), but a stored entry is
// JSON text. Values that JSON can hold stay plain strings, as they always were; others are
// kept as {"base64": ...}. A name that JSON cannot hold is stored as ":base64:" and its
// bytes: a colon never occurs in a header name.
constexpr std::string_view kEncodedName = ":base64:";
constexpr const char *kEncodedValue = "base64";

bool storableAsText(const std::string &bytes)
{
    // dump() in its default strict mode throws type_error on invalid UTF-8, so a trial dump is the
    // test. The single Latin-1 byte E9 fails it, for example.
    try {
        (void)Json(bytes).dump();
        return true;
    } catch (const Json::type_error &) {
        return false;
    }
}

std::string base64(const std::string &bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

std::optional<std::string> fromBase64(const std::string &text)
{
    // The abort option makes a stray character an error; by default Qt would skip it and return
    // altered bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

Json headerValueToJson(const std::string &value)
{
    if (storableAsText(value))
        return value;
    // The lone byte E9 becomes {"base64": "6Q=="}.
    return Json{{kEncodedValue, base64(value)}};
}

std::optional<std::string> headerValueFromJson(const Json &v)
{
    if (v.is_string())
        return v.get<std::string>();
    // Exactly one member is required, so an object with extra keys is refused rather than half
    // read.
    if (v.is_object() && v.size() == 1 && v.contains(kEncodedValue) && v[kEncodedValue].is_string())
        return fromBase64(v[kEncodedValue].get<std::string>());
    return std::nullopt;
}

std::string headerNameToJson(const std::string &name)
{
    if (storableAsText(name))
        return name;
    return std::string(kEncodedName) + base64(name);
}

std::optional<std::string> headerNameFromJson(const std::string &key)
{
    if (key.rfind(kEncodedName, 0) != 0)
        return key;
    return fromBase64(key.substr(kEncodedName.size()));
}

std::string headersText(const CachedResponseData::Headers &headers)
{
    std::string s = "{";
    bool first = true;
    for (const auto &[name, values] : headers) {
        if (!first)
            s += ", ";
        first = false;
        s += name + ": [";
        for (std::size_t i = 0; i < values.size(); ++i)
            s += (i ? ", " : "") + values[i];
        s += "]";
    }
    return s + "}";
}

} // namespace

bool CachedResponse::isValid() const { return isToday(age); }

CachedResponse CachedResponse::fromJson(const Json &obj)
{
    requireObject(obj, kResponse);
    return CachedResponse{ageFromJson(obj, kResponse)};
}

Json CachedResponse::toJson() const
{
    Json j = Json::object();
    j["age"] = ageToJson(age);
    return j;
}

std::string CachedResponse::toString() const { return "CachedResponse(age: " + text(age) + ")"; }

bool CachedResponseData::isValid() const { return isToday(age); }

CachedResponseData CachedResponseData::fromJson(const Json &obj)
{
    requireObject(obj, kResponseData);
    // Looked up directly because a null value is acceptable here and only absence is an error.
    // missing() must throw, as dataIt is dereferenced at the end.
    const auto dataIt = obj.find("data");
    if (dataIt == obj.end())
        missing("data", kResponseData);

    const DateTime age = ageFromJson(obj, kResponseData);

    const qint64 status = requiredInteger(obj, "statusCode", kResponseData);
    // Checked at 64 bits before the narrowing cast below; otherwise 4294967496 would typically
    // turn into 200.
    if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max())
        throw TypeError(std::string(kResponseData) + ": member \"statusCode\" is out of range");

    const Json *h = find(obj, "headers");
    if (!h)
        missing("headers", kResponseData);
    if (!h->is_object())
        throw TypeError(std::string(kResponseData) + ": member \"headers\" must be an object, not " + h->type_name());
    Headers headers;
    for (const auto &[key, values] : h->items()) {
        const std::optional<std::string> name = headerNameFromJson(key);
        if (!name)
            throw TypeError(std::string(kResponseData) + ": header name \"" + key + "\" is not valid base64");
        if (!values.is_array())
            throw TypeError(std::string(kResponseData) + ": header \"" + key + "\" must be an array of strings");
        std::vector<std::string> texts;
        texts.reserve(values.size());
        for (const Json &v : values) {
            std::optional<std::string> value = headerValueFromJson(v);
            if (!value)
                throw TypeError(std::string(kResponseData) + ": header \"" + key + "\" must be an array of strings");
            texts.push_back(std::move(*value));
        }
        // emplace keeps the first entry when two keys decode to one name, as "X" and
        // ":base64:WA==" do.
        headers.emplace(*name, std::move(texts));
    }

    return CachedResponseData{*dataIt, age, static_cast<int>(status), std::move(headers)};
}

Json CachedResponseData::toJson() const
{
    Json j = Json::object();
    j["data"] = data;
    j["age"] = ageToJson(age);
    j["statusCode"] = statusCode;
    Json h = Json::object();
    for (const auto &[name, values] : headers) {
        Json list = Json::array();
        for (const auto &v : values)
            list.push_back(headerValueToJson(v));
        // The name is encoded independently of its values, so a plain name may carry encoded
        // values and the reverse.
        h[headerNameToJson(name)] = std::move(list);
    }
    j["headers"] = std::move(h);
    return j;
}

std::string CachedResponseData::toString() const
{
    // The replace handler substitutes invalid UTF-8 in the body instead of throwing, so the text
    // form can still be produced.
    return "CachedResponseData(data: " + data.dump(-1, ' ', false, Json::error_handler_t::replace) + ", age: "
           + text(age) + ", statusCode: " + std::to_string(statusCode) + ", headers: " + headersText(headers) + ")";
}

std::size_t std::hash<CachedResponse>::operator()(const CachedResponse &r) const noexcept
{
    return hashFields(kResponse, r.age);
}

std::size_t std::hash<CachedResponseData>::operator()(const CachedResponseData &r) const noexcept
{
    std::size_t h = hashFields(kResponseData, r.data, r.age, r.statusCode);
    // The map iterates in key order, so equal headers are combined in the same sequence and equal
    // records hash alike.
    for (const auto &[name, values] : r.headers) {
        combine(h, std::hash<std::string>{}(name));
        for (const auto &v : values)
            combine(h, std::hash<std::string>{}(v));
    }
    return h;
}
