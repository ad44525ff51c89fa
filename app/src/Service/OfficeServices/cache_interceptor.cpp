#include "Service/OfficeServices/cache_interceptor.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Support/logging.h"

#include <QCryptographicHash>
#include <QString>

#include <algorithm>
#include <cctype>

namespace {

void log(const std::string &line) { qCInfo(lcNet).noquote() << QString::fromStdString(line); }

std::string queryText(const http::QueryParameters &query)
{
    std::string s = "{";
    bool first = true;
    for (const auto &[name, value] : query) {
        if (!first)
            s += ", ";
        first = false;
        s += name + ": " + value;
    }
    return s + "}";
}

std::string statusMark(const std::optional<int> &status)
{
    if (status == 200)
        return "✅ 200 ✅";
    return "❌ " + (status ? std::to_string(*status) : std::string("null")) + " ❌";
}

void logAnswer(const http::Response &response, bool fallback)
{
    log("⬅️ ⬅️ ⬅️ Response");
    if (fallback)
        log("          <---- " + statusMark(response.statusCode) + "\"\n          \" " + response.request.url);
    else
        log("<---- " + statusMark(response.statusCode) + " " + response.request.url);
    log("Query params: " + queryText(response.request.queryParameters));
    log("-------------------------");
}

std::string keyOf(const http::RequestOptions &options) { return CacheInterceptor::storageKeyOf(options); }

} // namespace

std::string CacheInterceptor::storageKeyOf(const http::RequestOptions &options)
{
    std::string owner;
    const auto it = options.headers.find("Authorization");
    if (it != options.headers.end()) {
        const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(it->second),
                                                           QCryptographicHash::Sha256)
                                      .toHex()
                                      .left(16);
        owner = "@" + digest.toStdString() + ":";
    }
    return owner + createStorageKey(options.method, options.url, options.queryParameters);
}

std::string CacheInterceptor::createStorageKey(const std::string &method, const std::string &path,
                                               const http::QueryParameters &queryParameters)
{
    std::string key = method;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    key += ":" + path + "/";
    if (!queryParameters.empty()) {
        key += "?";
        for (const auto &[name, value] : queryParameters)
            key += name + "=" + value + "&";
    }
    return key;
}

std::optional<CachedResponseData> CacheInterceptor::_getCachedResponse(const std::string &key)
{
    try {
        CachedResponseData record = CachedResponseData::fromJson(storageService().get(key));
        if (record.isValid())
            return record;
        // A contract log line: kept word for word, spelling and spacing included.
        log("Cache is outdated, deleting it...");
        storageService().remove(key);
    } catch (const std::exception &e) {
        // A contract log line: kept word for word, spelling and spacing included.
        log("Error retrieving response from cache");
        log(std::string("e: ") + e.what());
    }
    return std::nullopt;
}

http::Response buildResponse(const CachedResponseData &cached, const http::RequestOptions &options)
{
    http::Response response;
    response.request = options;
    response.data = cached.data;
    response.headers = cached.headers;
    response.statusCode = cached.statusCode;
    return response;
}

http::InterceptorStep CacheInterceptor::onRequest(http::RequestOptions &options)
{
    if (!useCache)
        return http::InterceptorStep::next();
    if (options.flag(kForceRefresh)) {
        // A contract log line: kept word for word, spelling and spacing included.
        log("🌍 🌍 🌍 Retrieving request from network by force refresh");
        return http::InterceptorStep::next();
    }
    const std::string key = keyOf(options);
    if (storageService().has(key)) {
        if (auto cached = _getCachedResponse(key)) {
            // A contract log line: kept word for word, spelling and spacing included.
            log("📦 📦 📦 Retrieved response from cache");
            http::Response response = buildResponse(*cached, options);
            logAnswer(response, false);
            return http::InterceptorStep::resolve(std::move(response));
        }
    }
    return http::InterceptorStep::next();
}

http::InterceptorStep CacheInterceptor::onResponse(http::Response &response)
{
    if (!useCache)
        return http::InterceptorStep::next();
    if (!_session.current()) {
        log("The answer came after its session ended; it is not kept");
        return http::InterceptorStep::next();
    }
    const std::string key = keyOf(response.request);
    if (response.statusCode && *response.statusCode >= 200 && *response.statusCode < 300) {
        // A contract log line: kept word for word, spelling and spacing included.
        log("🌍 🌍 🌍 Retrieved response from network");
        logAnswer(response, false);
        const CachedResponseData record{response.data, Clock::now(), *response.statusCode, response.headers};
        try {
            storageService().set(key, record.toJson());
        } catch (const std::exception &e) {
            // The caller still gets the answer; only the copy for later is missing.
            qCWarning(lcNet) << "Could not store the answer for later:" << e.what();
        }
    }
    return http::InterceptorStep::next();
}

http::InterceptorStep CacheInterceptor::onError(http::HttpError &error)
{
    log("❌ ❌ ❌ Request failed");
    log("❌ ❌ ❌ Url: " + error.requestOptions.uri());
    log("❌ ❌ ❌ " + error.toString());
    log("❌ ❌ ❌ Response Errors: " + (error.response ? error.response->toString() : std::string("null")));

    const bool unauthorized = error.response && error.response->statusCode == 401;
    // A session that ended gets no stored answer either: the next person's store is not its.
    if (useCache && !unauthorized && _session.current()) {
        const std::string key = keyOf(error.requestOptions);
        if (storageService().has(key)) {
            if (auto cached = _getCachedResponse(key)) {
                // A contract log line: kept word for word, spelling and spacing included.
                log("📦 📦 📦 Retrieved response from cache");
                http::Response response = buildResponse(*cached, error.requestOptions);
                logAnswer(response, true);
                return http::InterceptorStep::resolve(std::move(response));
            }
        }
    }
    return http::InterceptorStep::next();
}
