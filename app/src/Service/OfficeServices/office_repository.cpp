#include "Service/OfficeServices/office_repository.h"
#include "Service/OfficeServices/cache_interceptor.h"
#include "Service/OfficeServices/error_mapping.h"
#include "StorageService/storage_service.h"
#include "StorageService/store_keys.h"
#include "Support/clock.h"
#include "Support/logging.h"
#include "Support/settings.h"

#include <QFile>

#include <type_traits>
#include <utility>

namespace {

void log(const std::string &line) { qCInfo(lcNet).noquote() << QString::fromStdString(line); }

// A failure logged as `prefix` and its text form, then the text form alone.
std::function<void(const std::string &)> logTwice(std::string prefix)
{
    return [prefix = std::move(prefix)](const std::string &text) {
        log(prefix + text);
        log(text);
    };
}

void logOnce(const std::string &text) { log(text); }

} // namespace

std::string attendanceUrl(const std::string &path)
{
    return appSettings().attendanceServiceBaseUrl.toStdString() + path;
}

std::string trackingUrl(const std::string &path) { return appSettings().trackingServiceBaseUrl.toStdString() + path; }

OfficeRepository::OfficeRepository(SessionAccess &s) : session(s), client(std::make_unique<http::HttpClient>()) {}

Json OfficeRepository::_decodeData(const Json &answer) { return ErrorMap::decodeData(answer); }

CustomExcepton OfficeRepository::_throwException(const std::exception &failure)
{
    return ErrorMap::throwException(failure);
}

RequestSession OfficeRepository::prepareAuthorized()
{
    client->headers()["Accept"] = "application/json";
    const std::optional<std::string> token = session.token();
    if (!token)
        throw NoSessionError();
    client->headers()["Authorization"] = "Bearer " + *token;
    return RequestSession::of(session);
}

template<typename T>
QCoro::Task<T> OfficeRepository::send(Call call, std::function<T(const http::Response &)> onAnswer,
                                      ErrorMap::FailureLogs logs)
{
    const auto self = weak_from_this().lock();
    const RequestSession requestSession = prepareAuthorized();
    http::RequestOptions options;
    options.method = std::move(call.method);
    options.url = std::move(call.url);
    options.form = std::move(call.form);
    if (call.useCache)
        options.interceptors.push_back(std::make_shared<CacheInterceptor>(*call.useCache, requestSession));
    if (call.forceRefresh)
        options.extra[kForceRefresh] = *call.forceRefresh;
    options.sendOnce = call.sendOnce;
    const auto alreadyDone = std::move(call.alreadyDone);

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->fetch(std::move(options));
        co_return onAnswer(response);
    } catch (const http::HttpError &e) {
        failure = std::current_exception();
        if constexpr (std::is_void_v<T>) {
            if (alreadyDone && alreadyDone(e)) {
                log("The service has this already; taken as done: " + e.toString());
                co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, ErrorMapping::standard, requestSession, logs);
}

void OfficeRepository::forgetAnswersChangedByLeave(const http::RequestOptions &sent)
{
    static const std::pair<const char *, const char *> kChanged[] = {
        {"GET", "/api/user-schedule"},
        {"GET", "/api/user-today-short-leaves"},
        {"POST", "/api/user-short-leaves"},
    };
    for (const auto &[method, path] : kChanged) {
        http::RequestOptions like;
        like.method = method;
        like.url = attendanceUrl(path);
        like.headers = sent.headers;
        storageService().remove(CacheInterceptor::storageKeyOf(like));
    }
}

// ---- attendance ----

namespace {

// A 422 whose message says the state asked for holds already.
std::function<bool(const http::HttpError &)> refusedAs(const char *message, std::function<void()> record)
{
    return [message, record = std::move(record)](const http::HttpError &e) {
        if (!e.response || e.response->statusCode != 422)
            return false;
        try {
            if (ErrorMap::memberText(e.response->data, "msg") != std::optional<std::string>(message))
                return false;
        } catch (const std::exception &) {
            return false;
        }
        record();
        return true;
    };
}

// The office-in marker while it is younger than kOpenShiftLimit, whatever its day.
std::optional<DateTime> openShift()
{
    const std::optional<DateTime> since = StoreKeys::markerAge(storageService(), StoreKeys::officeInData);
    if (!since)
        return std::nullopt;
    const DateTime now = Clock::now();
    const qint64 limitUs = std::chrono::duration_cast<std::chrono::microseconds>(kOpenShiftLimit).count();
    if (since->isSameDay(now) || (*since < now && now.microsSinceEpoch() - since->microsSinceEpoch() < limitUs))
        return since;
    return std::nullopt;
}

void recordOfficeIn() { StoreKeys::markToday(storageService(), StoreKeys::officeInData); }

void recordOfficeOut()
{
    const std::optional<DateTime> since = openShift();
    storageService().set(StoreKeys::officeInData, nullptr);
    // The office-out of a shift begun on an earlier day belongs to that day: it must not stop
    // today's office-in.
    if (since && !since->isSameDay(Clock::now()))
        StoreKeys::markAt(storageService(), StoreKeys::lastOfficeTime, *since);
    else
        StoreKeys::markToday(storageService(), StoreKeys::lastOfficeTime);
}

} // namespace

QCoro::Task<void> OfficeRepository::officeIn()
{
    http::FormData form;
    form.addField("version", kProtocolVersion).addField("time", "");
    Call call{.method = "POST",
              .url = attendanceUrl("/api/officeIn"),
              .form = std::move(form),
              .useCache = false,
              .sendOnce = true,
              .alreadyDone = refusedAs(kAlreadyOfficeIn, recordOfficeIn)};
    return send<void>(std::move(call), [](const http::Response &) { recordOfficeIn(); },
                      // A contract log line: kept word for word, spelling and spacing included.
                      {[](const http::HttpError &e) { log("e==> offcie out erro " + e.toString()); },
                       logTwice("e==> offcie in erro ")});
}

QCoro::Task<void> OfficeRepository::officeOut()
{
    http::FormData form;
    form.addField("version", kProtocolVersion);
    Call call{.method = "POST",
              .url = attendanceUrl("/api/officeOut"),
              .form = std::move(form),
              .useCache = false,
              .sendOnce = true,
              .alreadyDone = refusedAs(kNotOfficeIn, recordOfficeOut)};
    return send<void>(std::move(call), [](const http::Response &) { recordOfficeOut(); },
                      // A contract log line: kept word for word, spelling and spacing included.
                      {[](const http::HttpError &e) { log("e==> offcie out erro " + e.toString()); }, logOnce});
}

bool OfficeRepository::alreadyOfficeIn() { return StoreKeys::countsToday(storageService(), StoreKeys::officeInData); }

std::optional<DateTime> OfficeRepository::openShiftSince() { return openShift(); }

bool OfficeRepository::alreadyOfficeOut()
{
    return StoreKeys::countsToday(storageService(), StoreKeys::lastOfficeTime);
}

QCoro::Task<OfficeOutTimeModel> OfficeRepository::userSchedule()
{
    return send<OfficeOutTimeModel>({.method = "GET", .url = attendanceUrl("/api/user-schedule"), .useCache = true},
                                    [](const http::Response &response) {
                                        log(response.toString());
                                        return OfficeOutTimeModel::fromJson(_decodeData(response.data));
                                    },
                                    // A contract log line: kept word for word, spelling and spacing included.
                                    {nullptr, logTwice("e==> schedule out erro ")});
}

QCoro::Task<TodayShortLeave> OfficeRepository::todayuserLeave()
{
    // Always asked afresh: a leave sent from elsewhere (the phone) since the last answer
    // decides whether an office-out is early. Today's stored answer still serves when the
    // service cannot be reached.
    return send<TodayShortLeave>(
        {.method = "GET", .url = attendanceUrl("/api/user-today-short-leaves"), .useCache = true, .forceRefresh = true},
        [](const http::Response &response) {
            log(response.toString());
            return TodayShortLeave::fromJson(_decodeData(response.data));
        },
        // A contract log line: kept word for word, spelling and spacing included.
        {nullptr, logTwice("e==> today leave out erro ")});
}

// ---- leaves ----

QCoro::Task<void> OfficeRepository::sendLeave(Call call)
{
    call.sendOnce = true;
    return send<void>(std::move(call),
                      [](const http::Response &response) {
                          forgetAnswersChangedByLeave(response.request);
                          log(response.statusCode ? std::to_string(*response.statusCode) : std::string("null"));
                          log(response.toString());
                      },
                      {nullptr, logOnce});
}

QCoro::Task<void> OfficeRepository::applyForAdvanceLeave(LeaveType leaveType, QString reason, QString to,
                                                         std::optional<QString> from)
{
    const std::string fromText = from ? from->toStdString() : std::string();
    http::FormData form;
    if (leaveType == LeaveType::ADVANCE_LEAVES) {
        form.addField("start_date", fromText).addField("end_date", to.toStdString());
    } else {
        form.addField("from", fromText).addField("to", to.toStdString());
    }
    form.addField("type", std::to_string(leaveTypeCode(leaveType))).addField("reason", reason.toStdString());
    log(form.fieldsText());
    return sendLeave({"POST", attendanceUrl("/api/shortLeave"), std::move(form), false, std::nullopt});
}

QCoro::Task<void> OfficeRepository::singleDayLeave(QString date, std::optional<QString> reason)
{
    http::FormData form;
    form.addField("date", date.toStdString());
    if (reason)
        form.addField("reason", reason->toStdString());
    return send<void>({.method = "POST", .url = attendanceUrl("/api/shortLeave"), .form = std::move(form)},
                      [](const http::Response &response) {
                          forgetAnswersChangedByLeave(response.request);
                          log(response.toString());
                      },
                      {nullptr, logOnce});
}

QCoro::Task<AllLeavesModel> OfficeRepository::getAllLeaves(bool forceRefresh)
{
    const DateTime now = Clock::now();
    http::FormData form;
    form.addField("month", std::to_string(now.month())).addField("year", std::to_string(now.year()));
    return send<AllLeavesModel>({.method = "POST",
                                 .url = attendanceUrl("/api/user-short-leaves"),
                                 .form = std::move(form),
                                 .useCache = true,
                                 .forceRefresh = forceRefresh},
                                [](const http::Response &response) {
                                    log(response.toString());
                                    return AllLeavesModel::fromJson(_decodeData(response.data));
                                },
                                // A contract log line: kept word for word, spelling and spacing included.
                                {nullptr, logTwice("e==> offcie out erro ")});
}

// ---- tracking ----

QCoro::Task<void> OfficeRepository::uploadScreenShot(QStringList files, Number userId, std::optional<QDateTime> takenAt)
{
    const auto self = weak_from_this().lock();
    // The upload carries the bearer token like every other tracking request: the
    // service must know whose screen it is storing.
    prepareAuthorized();
    http::FormData form;
    for (const QString &file : files)
        form.addFile("file[]", file);
    form.addField("user_id", userId.toString());
    if (takenAt)
        form.addField("taken_at", takenAt->toUTC().toString(Qt::ISODateWithMs).toStdString());

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(trackingUrl("/api/app/screenshot"), std::move(form));
        // A contract log line: kept word for word, spelling and spacing included.
        log("screenshot uploaded   " + response.toString());
        for (const QString &file : files) {
            QFile f(file);
            if (!f.remove() && f.exists())
                qCWarning(lcNet).noquote()
                    << "Could not delete the uploaded screenshot" << file << ":" << f.errorString();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const http::HttpError &e) {
        log(e.response ? e.response->toString() : std::string("null"));
        const int status = e.response && e.response->statusCode ? *e.response->statusCode : 0;
        if (status >= 400 && status < 500 && status != 401 && status != 408 && status != 429)
            throw ScreenshotsRefused(ErrorMap::clientMessage(e));
        throw CustomExcepton(ErrorMap::clientMessage(e));
    } catch (const std::exception &e) {
        const std::string text = ErrorMap::textForm(e);
        log(text);
        throw CustomExcepton(text);
    }
}

QCoro::Task<void> OfficeRepository::screenOn(Number userId)
{
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("status", "1");
    return send<void>({.method = "POST", .url = trackingUrl("/api/app/screen-on"), .form = std::move(form)},
                      // A contract log line: kept word for word, spelling and spacing included.
                      [](const http::Response &response) { log("screen on status set " + response.toString()); },
                      {nullptr, logOnce});
}

QCoro::Task<void> OfficeRepository::screenof(Number userId)
{
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("status", "0");
    return send<void>({.method = "POST", .url = trackingUrl("/api/app/screen-off"), .form = std::move(form)},
                      // A contract log line: kept word for word, spelling and spacing included.
                      [](const http::Response &response) { log("screen off status set " + response.toString()); },
                      {nullptr, logOnce});
}

QCoro::Task<void> OfficeRepository::setUserAppVersion(QString version, Number userId)
{
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("app_version", version.toStdString());
    return send<void>(
        {"POST", trackingUrl("/api/app/set-user-app-version"), std::move(form), std::nullopt, std::nullopt},
        // A contract log line: kept word for word, spelling and spacing included.
        [](const http::Response &response) { log("app version  " + response.toString()); }, {nullptr, logOnce});
}

QCoro::Task<void> OfficeRepository::sendStatus(Number userId, bool active)
{
    const auto self = weak_from_this().lock();
    prepareAuthorized();
    http::FormData form;
    form.addField("user_id", userId.toString()).addField("status", active ? "1" : "2");

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(trackingUrl("/api/app/get-active-status"),
                                                              std::move(form));
        // A contract log line: kept word for word, spelling and spacing included.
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
    const RequestSession requestSession = prepareAuthorized();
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
            throw ErrorMap::fromClientError(e, ErrorMapping::standard, requestSession);
        if (ErrorMap::isUnauthenticated(e))
            requestSession.unauthenticated();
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
        // A contract log line: kept word for word, spelling and spacing included.
        log("e==> offcie out erro " + text);
        log(text);
        throw CustomExcepton(text);
    }
}
