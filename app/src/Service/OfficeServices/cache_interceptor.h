#pragma once
#include "Models/Cache/cached_response.h"
#include "Service/session_access.h"
#include "Service/http/interceptor.h"

#include <optional>
#include <string>

// Keeps answers of the day in the local store: answers a request from a stored answer of
// today, stores every successful answer, and turns a failed request (except a 401) into
// today's stored answer. One instance serves one request. Entries are kept per bearer
// token, and an answer that arrives after its session ended is neither kept nor replaced by
// a stored one: it belongs to nobody who is still signed in.
class CacheInterceptor : public http::Interceptor {
public:
    explicit CacheInterceptor(bool useCache) : CacheInterceptor(useCache, RequestSession::detached()) {}
    CacheInterceptor(bool useCache, RequestSession session) : useCache(useCache), _session(session) {}

    // When false the step only logs errors; it neither reads nor writes the store.
    const bool useCache;

    http::InterceptorStep onRequest(http::RequestOptions &options) override;
    http::InterceptorStep onResponse(http::Response &response) override;
    http::InterceptorStep onError(http::HttpError &error) override;

    // "POST:https://host/api/x/" and, with query parameters, "?a=1&b=x&".
    static std::string createStorageKey(const std::string &method, const std::string &path,
                                        const http::QueryParameters &queryParameters);

    // A stored answer of today under `key`. An outdated one is deleted; a damaged one is
    // logged and left in place.
    static std::optional<CachedResponseData> _getCachedResponse(const std::string &key);

    // The store key of a request: createStorageKey's, after a mark of the bearer token it
    // carries (a digest, never the token), so one person's answers never serve another's.
    static std::string storageKeyOf(const http::RequestOptions &options);

private:
    RequestSession _session;
};

// The request option that skips the store before sending.
inline constexpr const char *kForceRefresh = "forceRefresh";

// An answer for the client made of a stored one, for the given request.
http::Response buildResponse(const CachedResponseData &cached, const http::RequestOptions &options);
