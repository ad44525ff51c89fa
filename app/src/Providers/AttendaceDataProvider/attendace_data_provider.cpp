#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/OfficeServices/cache_interceptor.h"
#include "Service/OfficeServices/error_mapping.h"
#include "Service/OfficeServices/office_repository.h"
#include "Service/http/http_client.h"
#include "Support/logging.h"

namespace {

QCoro::Task<AttendanceDataModel> fetchAttendance(std::string token, bool forceRefresh, ProviderContainer *ref,
                                                 ErrorMapping mapping)
{
    http::HttpClient client;
    client.headers()["Accept"] = "application/json";
    client.headers()["Authorization"] = "Bearer " + token;
    http::RequestOptions options;
    options.interceptors.push_back(std::make_shared<CacheInterceptor>(true));
    options.extra[kForceRefresh] = forceRefresh;

    std::exception_ptr failure;
    try {
        const http::Response response =
            co_await client.post(attendanceUrl("/api/user-attendance"), std::nullopt, std::move(options));
        if (response.statusCode == 200)
            co_return AttendanceDataModel::fromJson(ErrorMap::decodeData(response.data));
        throw CustomExcepton(ErrorMap::memberText(response.data, "msg")
                                 .value_or("The attendance list was not sent (status "
                                           + std::to_string(response.statusCode.value_or(0)) + ")."));
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorMap::raise(failure, mapping, ref,
                    {[](const http::HttpError &e) {
                         qCInfo(lcNet).noquote() << QString::fromStdString("e==> offcie out erro " + e.toString());
                     },
                     nullptr});
}

} // namespace

QCoro::Task<AttendanceDataModel> getUserAttendace(ProviderContainer *ref, bool forceRefresh)
{
    const std::optional<UserModel> &session = ref->userProvider().state();
    if (!session)
        throw NoSessionError();
    co_return co_await fetchAttendance(session->token, forceRefresh, ref, ErrorMapping::standard);
}

QCoro::Task<AttendanceDataModel> getUserAttendace2(QString token)
{
    return fetchAttendance(token.toStdString(), true, nullptr, ErrorMapping::withoutSignOut);
}
