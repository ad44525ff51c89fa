#pragma once

#include "request.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace presentia::server {

// The route's verdict on a head, before any body byte is read: a refusal status, or how many
// body bytes it may read and who sends them.
struct Admission {
    int status = 0;
    std::string message; // empty: the usual text of the status
    size_t maxBody = 0;
    bool upload = false;   // a large body: read within the upload budgets, handled on their own threads
    std::int64_t user = 0; // the employee the token names, for routes that need one
    // The token's session is looked up later, as the request is handled: a 2xx answer proves it.
    bool sessionLater = false;
};

// The usual text of a refusal.
std::string statusMessage(int status);
// The JSON body of a refusal: {"message"} for 401, {"msg"} for the others.
std::string refusalJson(int status, const std::string &message = {});
Answer jsonAnswer(int status, const nlohmann::json &body);

// Method and path to action; exact paths, plus prefixes for file trees.
class Router {
public:
    using Action = std::function<Answer(const Request &)>;
    // Takes one request's answer; called exactly once, from any thread.
    using Reply = std::function<void(Answer)>;
    // A route that answers later: it checks the request, hands `reply` on (to a write batch) and
    // returns, so the worker is free while the answer waits. A throw means the reply was not
    // handed on; it is answered as handle() answers a throw.
    using Deferred = std::function<void(const Request &, Reply)>;
    // Throws HttpError(401) for a missing or unknown token; gives the employee otherwise.
    using Authenticate = std::function<std::int64_t(const std::string *authorization)>;
    // The extra check of a route before its body, after the token (0: admitted).
    using Precheck = std::function<Admission(const Request &head)>;

    struct Route {
        bool signedIn = false;
        size_t maxBody = 0;
        bool upload = false;
        Action action = {};
        Precheck precheck = {};
        // Set instead of `action` for a route that answers later.
        Deferred deferred = {};
        // Neither the precheck nor the deferred answer waits for the store (a session is looked
        // up later, by a write batch): a route that is not signed in then runs on the network
        // thread, admission and all, instead of a worker.
        bool quick = false;
    };

    void setAuthenticate(Authenticate a) { authenticate_ = std::move(a); }
    void add(const std::string &method, const std::string &path, Route route);
    void addPrefix(const std::string &method, const std::string &prefix, Route route);
    // What unknown routes answer instead of the JSON 404.
    void setFallback(Action fallback) { fallback_ = std::move(fallback); }

    // Unknown routes may still send a small body: it is read and the answer is 404.
    Admission admit(const Request &head) const;
    // Whether admit(), and handle() with a reply, never wait for the store for this head, so they
    // may run where waiting is not allowed.
    bool runsAtOnce(const Request &head) const;
    // Runs the route; every failure becomes its JSON answer. A deferred route is waited for.
    Answer handle(const Request &request) const;
    // The same, the answer given to `reply`: at once, or later from another thread for a
    // deferred route.
    void handle(const Request &request, Reply reply) const;

    static constexpr size_t kUnknownRouteBody = 8 * 1024;

private:
    const Route *find(const Request &head) const;
    // The answer to a route's throw; called inside a catch.
    static Answer failure(const Request &request);

    Authenticate authenticate_;
    Action fallback_;
    std::map<std::string, Route> exact_;    // "METHOD /path"
    std::map<std::string, Route> prefixes_; // "METHOD /prefix/"
};

} // namespace presentia::server
