#pragma once
#include "Service/http/http_error.h"

#include <optional>

namespace http {

// What one interceptor step decided: pass on to the next step, or end the request here
// with an answer (resolve) or an error (reject).
struct InterceptorStep {
    enum class Kind { next, resolve, reject };
    Kind kind = Kind::next;
    std::optional<Response> response;
    std::optional<HttpError> error;

    static InterceptorStep next() { return {}; }
    static InterceptorStep resolve(Response r) { return {Kind::resolve, std::move(r), std::nullopt}; }
    static InterceptorStep reject(HttpError e) { return {Kind::reject, std::nullopt, std::move(e)}; }
};

// One step of a request's chain. onRequest runs before sending and may change the options;
// onResponse runs for a 2xx answer, onError for everything else. A step that resolves or
// rejects ends the chain: the caller gets its answer or error at once.
class Interceptor {
public:
    virtual ~Interceptor() = default;
    virtual InterceptorStep onRequest(RequestOptions &) { return InterceptorStep::next(); }
    virtual InterceptorStep onResponse(Response &) { return InterceptorStep::next(); }
    virtual InterceptorStep onError(HttpError &) { return InterceptorStep::next(); }
};

} // namespace http
