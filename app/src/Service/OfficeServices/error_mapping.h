#pragma once
#include "CustomException/custom_exception.h"
#include "Service/session_access.h"
#include "Service/http/http_error.h"
#include "Support/json.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>

// How the failures of one request become a CustomExcepton.
enum class ErrorMapping {
    // 422: the answer's "msg"; 401: its "message", and "Unauthenticated." signs out.
    standard,
    // As standard, but a 401 never signs out.
    withoutSignOut,
    // 422: the answer's "msg"; every other client error, 401 included, the client's message.
    signIn,
};

namespace ErrorMap {

// An answer decoded already or as JSON text; the result must be a JSON object.
// Throws TypeError otherwise.
Json decodeData(const Json &answer);

// The failure's own message when it is a CustomExcepton, otherwise its text form.
CustomExcepton throwException(const std::exception &failure);

// The text form of a failure, for logs.
std::string textForm(const std::exception &failure);

// The client error's own message text, "null" when it has none.
std::string clientMessage(const http::HttpError &error);

// The text member `key` of an answer, when the answer is an object that has one.
std::optional<std::string> memberText(const Json &answer, const std::string &key);

// A 422 without a text "msg" or a 401 without a text "message" still gives a readable
// message: the client's own. Where the mapping allows, an "Unauthenticated." ends the
// session the request was made under (and no later one).
CustomExcepton fromClientError(const http::HttpError &error, ErrorMapping mapping, const RequestSession &session);

// True for the 401 answer that ends a session.
bool isUnauthenticated(const http::HttpError &error);

struct FailureLogs {
    std::function<void(const http::HttpError &)> clientError; // before mapping a client error
    std::function<void(const std::string &)> otherError;      // text form of any other failure
};

// Rethrows a caught failure of an endpoint as the CustomExcepton of its mapping.
[[noreturn]] void raise(std::exception_ptr failure, ErrorMapping mapping, const RequestSession &session,
                        const FailureLogs &logs);

} // namespace ErrorMap
