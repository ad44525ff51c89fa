#pragma once
#include "Service/http/http_types.h"

#include <exception>
#include <optional>
#include <string>

namespace http {

// The client's one error: a transport failure (no answer), an answer whose status is not
// 2xx (the answer is kept), or a request that could not be built.
class HttpError : public std::exception {
public:
    enum class Type { connectionError, badResponse, badRequest };

    HttpError(Type type, RequestOptions request, std::optional<Response> response, std::optional<std::string> message);

    Type type;
    RequestOptions requestOptions;
    std::optional<Response> response;
    // The client's own description, meant to be readable by a person.
    std::optional<std::string> message;

    // "HttpError [kind]: message". Never contains headers or form fields.
    std::string toString() const;
    const char *what() const noexcept override;

private:
    std::string _text;
};

} // namespace http
