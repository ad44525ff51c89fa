#include "Service/OfficeServices/office_repository.h"
#include "Models/Cache/cached_response.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/OfficeServices/cache_interceptor.h"
#include "Service/OfficeServices/error_mapping.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Support/errors.h"
#include "Support/logging.h"
#include "Support/settings.h"

#include <QFile>

namespace {

void log(const std::string &line)
{
    qCInfo(lcNet).noquote() << QString::fromStdString(line);
}

Json dayMarkerNow()
{
    return Json(CachedResponse{Clock::now()}.toJson().dump());
}

// A marker counts only on the local day it was written. One that cannot be read is
// taken as absent rather than stopping the page that asks.
bool markerCountsToday(const std::string &key)
{
    const Json stored = storageService().get(key);
    if (stored.is_null())
        return false;
    try {
        if (!stored.is_string())
            throw TypeError("not a JSON text");
        return CachedResponse::fromJson(Json::parse(stored.get_ref<const std::string &>())).isValid();
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "The day marker" << QString::fromStdString(key)
                                   << "cannot be read and counts as absent:" << e.what();
        return false;
    }
}

std::shared_ptr<http::Interceptor> cacheStep(bool useCache)
{
    return std::make_shared<CacheInterceptor>(useCache);
}

} // namespace

std::string attendanceUrl(const std::string &path)
{
    return appSettings().attendanceServiceBaseUrl.toStdString() + path;
}

std::string trackingUrl(const std::string &path)
{
    return appSettings().trackingServiceBaseUrl.toStdString() + path;
}

OfficeRepository::OfficeRepository(ProviderContainer *r) : ref(r), client(std::make_unique<http::HttpClient>()) {}

Json OfficeRepository::_decodeData(const Json &answer)
{
    return ErrorMap::decodeData(answer);
}

CustomExcepton OfficeRepository::_throwException(const std::exception &failure)
{
    return ErrorMap::throwException(failure);
}

UserModel OfficeRepository::prepareAuthorized()
{
    client->headers()["Accept"] = "application/json";
    const std::optional<UserModel> &session = ref->userProvider().state();
    if (!session)
        throw NoSessionError();
    client->headers()["Authorization"] = "Bearer " + session->token;
    return *session;
}

// ---- attendance ----

QCoro::Task<void> OfficeRepository::officeIn()
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::RequestOptions options;
    options.interceptors.push_back(cacheStep(false));
    http::FormData form;
    form.addField("version", kProtocolVersion).addField("time", "");

    std::exception_ptr failure;
    try {
        co_await client->post(attendanceUrl("/api/officeIn"), std::move(form), std::move(options));
        storageService().set("officeInData", dayMarkerNow());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref,
                    {[](const http::HttpError &e) { log("e==> offcie out erro " + e.toString()); },
                     [](const std::string &text) {
                         log("e==> offcie in erro " + text);
                         log(text);
                     }});
}

QCoro::Task<void> OfficeRepository::officeOut()
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::RequestOptions options;
    options.interceptors.push_back(cacheStep(false));
    http::FormData form;
    form.addField("version", kProtocolVersion);

    std::exception_ptr failure;
    try {
        co_await client->post(attendanceUrl("/api/officeOut"), std::move(form), std::move(options));
        storageService().set("officeInData", nullptr);
        storageService().set("lastOfficeTime", dayMarkerNow());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref,
                    {[](const http::HttpError &e) { log("e==> offcie out erro " + e.toString()); },
                     [](const std::string &text) { log(text); }});
}

bool OfficeRepository::alreadyOfficeIn()
{
    return markerCountsToday("officeInData");
}

bool OfficeRepository::alreadyOfficeOut()
{
    return markerCountsToday("lastOfficeTime");
}

QCoro::Task<OfficeOutTimeModel> OfficeRepository::userSchedule()
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::RequestOptions options;
    options.interceptors.push_back(cacheStep(true));

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->get(attendanceUrl("/api/user-schedule"), std::move(options));
        log(response.toString());
        co_return OfficeOutTimeModel::fromJson(_decodeData(response.data));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref,
                    {nullptr, [](const std::string &text) {
                         log("e==> schedule out erro " + text);
                         log(text);
                     }});
}

QCoro::Task<TodayShortLeave> OfficeRepository::todayuserLeave()
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::RequestOptions options;
    options.interceptors.push_back(cacheStep(true));

    std::exception_ptr failure;
    try {
        const http::Response response =
            co_await client->get(attendanceUrl("/api/user-today-short-leaves"), std::move(options));
        log(response.toString());
        co_return TodayShortLeave::fromJson(_decodeData(response.data));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref,
                    {nullptr, [](const std::string &text) {
                         log("e==> today leave out erro " + text);
                         log(text);
                     }});
}

// ---- leaves ----

QCoro::Task<void> OfficeRepository::applyForAdvanceLeave(LeaveType leaveType, QString reason, QString to,
                                                         std::optional<QString> from)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::RequestOptions options;
    options.interceptors.push_back(cacheStep(false));
    const std::string fromText = from ? from->toStdString() : std::string();
    http::FormData form;
    if (leaveType == LeaveType::ADVANCE_LEAVES) {
        form.addField("start_date", fromText).addField("end_date", to.toStdString());
    } else {
        form.addField("from", fromText).addField("to", to.toStdString());
    }
    form.addField("type", std::to_string(leaveTypeCode(leaveType))).addField("reason", reason.toStdString());
    log(form.fieldsText());

    std::exception_ptr failure;
    try {
        const http::Response response =
            co_await client->post(attendanceUrl("/api/shortLeave"), std::move(form), std::move(options));
        log(response.statusCode ? std::to_string(*response.statusCode) : std::string("null"));
        log(response.toString());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref, {nullptr, [](const std::string &text) { log(text); }});
}

QCoro::Task<void> OfficeRepository::singleDayLeave(QString date)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::FormData form;
    form.addField("date", date.toStdString());

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(attendanceUrl("/api/shortLeave"), std::move(form));
        log(response.toString());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref, {nullptr, [](const std::string &text) { log(text); }});
}

QCoro::Task<AllLeavesModel> OfficeRepository::getAllLeaves(bool forceRefresh)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::RequestOptions options;
    options.interceptors.push_back(cacheStep(true));
    options.extra[kForceRefresh] = forceRefresh;
    const DateTime now = Clock::now();
    http::FormData form;
    form.addField("month", std::to_string(now.month())).addField("year", std::to_string(now.year()));

    std::exception_ptr failure;
    try {
        const http::Response response =
            co_await client->post(attendanceUrl("/api/user-short-leaves"), std::move(form), std::move(options));
        log(response.toString());
        co_return AllLeavesModel::fromJson(_decodeData(response.data));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref,
                    {nullptr, [](const std::string &text) {
                         log("e==> offcie out erro " + text);
                         log(text);
                     }});
}

// ---- tracking ----

QCoro::Task<void> OfficeRepository::uploadScreenShot(QStringList files, Number userId)
{
    const auto self = weak_from_this().lock();
    // The upload carries the bearer token like every other tracking request: the
    // service must know whose screen it is storing.
    prepareAuthorized();
    http::FormData form;
    for (const QString &file : files)
        form.addFile("file[]", file);
    form.addField("user_id", userId.toString());

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(trackingUrl("/api/app/screenshot"), std::move(form));
        log("screenshot uploaded   " + response.toString());
        for (const QString &file : files) {
            QFile f(file);
            if (!f.remove() && f.exists())
                qCWarning(lcNet).noquote() << "Could not delete the uploaded screenshot" << file << ":" << f.errorString();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpError &e) {
        log(e.response ? e.response->toString() : std::string("null"));
        throw CustomExcepton(ErrorMap::clientMessage(e));
    } catch (const std::exception &e) {
        const std::string text = ErrorMap::textForm(e);
        log(text);
        throw CustomExcepton(text);
    }
}

QCoro::Task<void> OfficeRepository::postTracking(std::string path, http::FormData form, std::string successLog)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(trackingUrl(path), std::move(form));
        log(successLog + response.toString());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, ref, {nullptr, [](const std::string &text) { log(text); }});
}

QCoro::Task<void> OfficeRepository::screenOn(Number userId)
{
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("status", "1");
    return postTracking("/api/app/screen-on", std::move(form), "screen on status set ");
}

QCoro::Task<void> OfficeRepository::screenof(Number userId)
{
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("status", "0");
    return postTracking("/api/app/screen-off", std::move(form), "screen off status set ");
}

QCoro::Task<void> OfficeRepository::setUserAppVersion(QString version, Number userId)
{
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("app_version", version.toStdString());
    return postTracking("/api/app/set-user-app-version", std::move(form), "app version  ");
}

QCoro::Task<void> OfficeRepository::sendStatus(Number userId, bool active)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("status", active ? "1" : "2");

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(trackingUrl("/api/app/get-active-status"), std::move(form));
        log("Appstatus set " + response.toString());
        log(Clock::now().toIso8601());
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // No status mapping here: a 401 to the status report does not end the session.
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpError &e) {
        throw CustomExcepton(ErrorMap::clientMessage(e));
    } catch (const std::exception &e) {
        const std::string text = ErrorMap::textForm(e);
        log(text);
        throw CustomExcepton(text);
    }
}

QCoro::Task<std::optional<Number>> OfficeRepository::getFrequency(Number userId)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::FormData form;
    form.addField("user_id", userId.toString());

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(trackingUrl("/api/app/get-frequency"), std::move(form));
        const Json answer = _decodeData(response.data);
        const auto it = answer.find("frequency");
        if (it == answer.end() || it->is_null())
            co_return std::nullopt;
        co_return Number::fromJson(*it);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpError &e) {
        const std::optional<int> status = e.response ? e.response->statusCode : std::nullopt;
        if (status == 422)
            throw ErrorMap::fromClientError(e, ErrorMapping::standard, ref);
        if (status == 401 && ErrorMap::memberText(e.response->data, "message") == std::optional<std::string>("Unauthenticated."))
            ErrorMap::forcedSignOut(ref);
        log("The screenshot frequency stays as it is: " + e.toString());
    } catch (const std::exception &e) {
        log("The screenshot frequency stays as it is: " + ErrorMap::textForm(e));
    }
    co_return std::nullopt;
}

// ---- application version ----

QCoro::Task<VersionModel> OfficeRepository::getAppVersion()
{
    const auto self = weak_from_this().lock();
    client->headers()["Accept"] = "application/json";
    http::FormData form;
    form.addField("os", "2").addField("version", "1.2");

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(attendanceUrl("/api/get-application"), std::move(form));
        log(response.toString());
        co_return VersionModel::fromJson(_decodeData(response.data));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpError &e) {
        throw CustomExcepton(ErrorMap::clientMessage(e));
    } catch (const std::exception &e) {
        const std::string text = ErrorMap::textForm(e);
        log("e==> offcie out erro " + text);
        log(text);
        throw CustomExcepton(text);
    }
}
