#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/OfficeServices/cache_interceptor.h"
#include "Service/OfficeServices/error_mapping.h"
#include "Service/OfficeServices/office_repository.h"
#include "Service/http/http_client.h"
#include "Support/logging.h"

namespace {

QCoro::Task<AttendanceDataModel> fetchAttendance(std::string token, bool forceRefresh, RequestSession session,
                                                 ErrorMapping mapping)
{
    http::HttpClient client;
    client.headers()["Accept"] = "application/json";
    client.headers()["Authorization"] = "Bearer " + token;
    http::RequestOptions options;
    options.interceptors.push_back(std::make_shared<CacheInterceptor>(true, session));
    options.extra[kForceRefresh] = forceRefresh;

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client.post(attendanceUrl("/api/user-attendance"), std::nullopt,
                                                             std::move(options));
        if (response.statusCode == 200)
            co_return AttendanceDataModel::fromJson(ErrorMap::decodeData(response.data));
        throw CustomExcepton(ErrorMap::memberText(response.data, "msg")
                                 .value_or("The attendance list was not sent (status "
                                           + std::to_string(response.statusCode.value_or(0)) + ")."));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, mapping, session,
                    {[](const http::HttpError &e) {
                         // A contract log line: kept word for word, spelling and spacing included.
                         qCInfo(lcNet).noquote() << QString::fromStdString("e==> offcie out erro " + e.toString());
                     },
                     nullptr});
}

} // namespace

QCoro::Task<AttendanceDataModel> getUserAttendace(ProviderContainer *ref, bool forceRefresh)
{
    UserNotifier &session = ref->userProvider();
    const std::optional<std::string> token = session.token();
    if (!token)
        throw NoSessionError();
    co_return co_await fetchAttendance(*token, forceRefresh, RequestSession::of(session), ErrorMapping::standard);
}

QCoro::Task<AttendanceDataModel> getUserAttendace2(SessionAccess &session, QString token)
{
    return fetchAttendance(token.toStdString(), true, RequestSession::of(session), ErrorMapping::withoutSignOut);
}
