#include "router.h"

#include "unavailable.h"

#include "forms.h"
#include "log.h"

#include <future>

namespace presentia::server {

using nlohmann::json;

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool istartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string decodePath(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out.push_back(char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

const std::string *Request::header(std::string_view name, bool *repeated) const
{
    const std::string *found = nullptr;
    if (repeated)
        *repeated = false;
    for (const auto &[key, value] : headers) {
        if (!iequals(key, name))
            continue;
        if (found) {
            if (repeated)
                *repeated = true;
            break;
        }
        found = &value;
    }
    return found;
}

std::string Request::headerValue(std::string_view name) const
{
    const auto *v = header(name);
    return v ? *v : std::string();
}

std::string statusMessage(int status)
{
    switch (status) {
    case 400:
        return "The request is malformed.";
    case 404:
        return "There is no such endpoint.";
    case 405:
        return "This method is not allowed here.";
    case 408:
        return "The request took too long to arrive.";
    case 413:
        return "The request is too large.";
    case 414:
        return "The request address is too long.";
    case 415:
        return "The request body must be multipart/form-data.";
    case 429:
        return "Too many requests. Please try again shortly.";
    case 431:
        return "The request headers are too large.";
    case 501:
        return "This transfer coding is not supported.";
    case 503:
        return "The service is busy. Please try again shortly.";
    default:
        return status >= 500 ? "The service could not complete the request." : "The request was refused.";
    }
}

std::string refusalJson(int status, const std::string &message)
{
    const json body = status == 401 ? json{{"message", "Unauthenticated."}}
                                    : json{{"msg", message.empty() ? statusMessage(status) : message}};
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Answer jsonAnswer(int status, const json &body)
{
    Answer a;
    a.status = status;
    a.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return a;
}

void Router::add(const std::string &method, const std::string &path, Route route)
{
    exact_[method + " " + path] = std::move(route);
}

void Router::addPrefix(const std::string &method, const std::string &prefix, Route route)
{
    prefixes_[method + " " + prefix] = std::move(route);
}

const Router::Route *Router::find(const Request &head) const
{
    const auto key = head.method + " " + head.path;
    if (const auto it = exact_.find(key); it != exact_.end())
        return &it->second;
    for (const auto &[prefix, route] : prefixes_) {
        // One level below the prefix: a name, never a further path.
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0
            && key.find('/', prefix.size()) == std::string::npos)
            return &route;
    }
    return nullptr;
}

Admission Router::admit(const Request &head) const
{
    const auto *route = find(head);
    if (!route)
        return {0, {}, kUnknownRouteBody, false, 0};
    Admission a{0, {}, route->maxBody, route->upload, 0, route->deferred && !route->signedIn};
    if (route->signedIn) {
        try {
            a.user = authenticate_(head.header("Authorization"));
        } catch (const HttpError &e) {
            return {e.status(), e.status() == 401 ? std::string() : e.what(), 0, false, 0};
        } catch (const Unavailable &e) {
            logForClient(head.remoteAddress,
                         "failed " + printable(head.method) + " " + printable(head.path) + ": " + printable(e.what()),
                         LogLevel::Error);
            return {503, statusMessage(503), 0, false, 0};
        }
    }
    if (route->precheck) {
        auto verdict = [&] {
            if (a.user == head.signedInUser)
                return route->precheck(head);
            Request checked = head;
            checked.signedInUser = a.user;
            return route->precheck(checked);
        }();
        if (verdict.status != 0)
            return verdict;
    }
    return a;
}

bool Router::runsAtOnce(const Request &head) const
{
    const auto *route = find(head);
    return route && route->quick && !route->signedIn && !route->upload && (route->deferred || !route->action);
}

Answer Router::failure(const Request &request)
{
    try {
        throw;
    } catch (const HttpError &e) {
        Answer a;
        a.status = e.status();
        a.body = refusalJson(e.status(), e.what());
        return a;
    } catch (const Unavailable &e) {
        // Nothing of the request was stored: the client may send it again.
        logForClient(request.remoteAddress,
                     "failed " + printable(request.method) + " " + printable(request.path) + ": " + printable(e.what()),
                     LogLevel::Error);
        return jsonAnswer(503, json{{"msg", statusMessage(503)}});
    } catch (const std::exception &e) {
        logForClient(request.remoteAddress,
                     "failed " + printable(request.method) + " " + printable(request.path) + ": " + printable(e.what()),
                     LogLevel::Error);
        return jsonAnswer(500, json{{"msg", statusMessage(500)}});
    }
}

void Router::handle(const Request &request, Reply reply) const
{
    const auto *route = find(request);
    if (!route || !route->deferred)
        return reply(handle(request));
    try {
        route->deferred(request, reply);
    } catch (...) {
        reply(failure(request));
    }
}

Answer Router::handle(const Request &request) const
{
    const auto *route = find(request);
    if (!route)
        return fallback_ ? fallback_(request) : jsonAnswer(404, json{{"msg", statusMessage(404)}});
    try {
        if (!route->deferred)
            return route->action(request);
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answered = promise->get_future();
        route->deferred(request, [promise](Answer a) { promise->set_value(std::move(a)); });
        return answered.get();
    } catch (...) {
        return failure(request);
    }
}

} // namespace presentia::server
