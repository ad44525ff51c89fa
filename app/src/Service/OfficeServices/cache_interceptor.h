#pragma once
#include "Models/Cache/cached_response.h"
#include "Service/http/interceptor.h"

#include <optional>
#include <string>

// Keeps answers of the day in the local store: answers a request from a stored answer of
// today, stores every successful answer, and turns a failed request (except a 401) into
// today's stored answer. One instance serves one request.
class CacheInterceptor : public http::Interceptor {
public:
    explicit CacheInterceptor(bool useCache) : useCache(useCache) {}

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
};

// The request option that skips the store before sending.
inline constexpr const char *kForceRefresh = "forceRefresh";

// An answer for the client made of a stored one, for the given request.
http::Response buildResponse(const CachedResponseData &cached, const http::RequestOptions &options);
