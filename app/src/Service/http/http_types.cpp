/*
 * Builds form parts and request addresses, and turns answers and errors into text. The form
 * methods append a part and return the form, so calls can be chained and parts keep the order of
 * the calls. An error composes its text once, at construction, from its kind and message alone.
 */
#include "Service/http/http_error.h"
#include "Service/http/http_types.h"

#include <QFileInfo>

namespace http {

FormData &FormData::addField(std::string name, std::string value)
{
    FormPart part;
    part.name = std::move(name);
    part.value = std::move(value);
    _parts.push_back(std::move(part));
    return *this;
}

FormData &FormData::addFile(std::string name, const QString &path)
{
    FormPart part;
    part.name = std::move(name);
    part.filePath = path;
    // QFileInfo merely splits the path here: "/tmp/a/b.png" gives "b.png", and no content is read.
    part.fileName = QFileInfo(path).fileName().toStdString();
    part.isFile = true;
    _parts.push_back(std::move(part));
    return *this;
}

std::string FormData::fieldsText() const
{
    std::string s = "[";
    bool first = true;
    for (const FormPart &p : _parts) {
        if (p.isFile)
            continue;
        if (!first)
            s += ", ";
        first = false;
        s += p.name + ": " + p.value;
    }
    return s + "]";
}

std::string RequestOptions::uri() const
{
    // Parameters a=1 and b=2 append "?a=1&b=2"; with none, no lone "?" is added.
    if (queryParameters.empty())
        return url;
    std::string s = url + "?";
    bool first = true;
    for (const auto &[name, value] : queryParameters) {
        if (!first)
            s += "&";
        first = false;
        s += name + "=" + value;
    }
    return s;
}

bool RequestOptions::flag(const std::string &extraKey) const
{
    const auto it = extra.find(extraKey);
    // An absent key or a value of another type, such as the number 1, counts as false; testing the
    // type first keeps get<bool> from throwing.
    return it != extra.end() && it->second.is_boolean() && it->second.get<bool>();
}

std::string Response::toString() const
{
    if (data.is_string())
        return data.get_ref<const std::string &>();
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HttpError::HttpError(Type type_, RequestOptions request, std::optional<Response> response_,
                     std::optional<std::string> message_)
    : type(type_), requestOptions(std::move(request)), response(std::move(response_)), message(std::move(message_))
{
    // Set last, because toString reads type and message; what() can then hand out a pointer
    // without allocating.
    _text = toString();
}

std::string HttpError::toString() const
{
    std::string kind;
    switch (type) {
    case Type::connectionError:
        kind = "connection error";
        break;
    case Type::badResponse:
        kind = "bad response";
        break;
    case Type::badRequest:
        kind = "bad request";
        break;
    }
    return "HttpError [" + kind + "]: " + message.value_or("null");
}

const char *HttpError::what() const noexcept { return _text.c_str(); }

} // namespace http
