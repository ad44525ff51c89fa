#pragma once
#include "CustomException/custom_exception.h"
#include "Models/User/user_model.h"
#include "Service/session_access.h"
#include "Service/OfficeServices/error_mapping.h"
#include "Service/OfficeServices/office_service.h"
#include "Service/http/http_client.h"
#include "Support/json.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The backend client of both services, on one HTTP client of its own whose default
// headers persist between its requests. Made by officeReposityProvider; each running
// request keeps the repository (and so its client) alive until it ends.
class OfficeRepository : public OffcieService, public std::enable_shared_from_this<OfficeRepository> {
public:
    explicit OfficeRepository(SessionAccess &session);

    // The token of every request, and the forced sign-out on "Unauthenticated.".
    SessionAccess &session;
    const std::unique_ptr<http::HttpClient> client;

    QCoro::Task<void> officeIn() override;
    QCoro::Task<void> officeOut() override;
    bool alreadyOfficeIn() override;
    bool alreadyOfficeOut() override;
    std::optional<DateTime> openShiftSince() override;
    QCoro::Task<OfficeOutTimeModel> userSchedule() override;
    QCoro::Task<TodayShortLeave> todayuserLeave() override;

    using OffcieService::applyForAdvanceLeave;
    QCoro::Task<void> applyForAdvanceLeave(LeaveType leaveType, QString reason, QString to,
                                           std::optional<QString> from) override;
    using OffcieService::singleDayLeave;
    QCoro::Task<void> singleDayLeave(QString date, std::optional<QString> reason) override;
    QCoro::Task<AllLeavesModel> getAllLeaves(bool forceRefresh) override;

    using OffcieService::uploadScreenShot;
    QCoro::Task<void> uploadScreenShot(QStringList files, Number userId, std::optional<QDateTime> takenAt) override;
    QCoro::Task<void> screenOn(Number userId) override;
    QCoro::Task<void> screenof(Number userId) override;
    QCoro::Task<void> sendStatus(Number userId, bool active) override;
    QCoro::Task<std::optional<Number>> getFrequency(Number userId) override;
    QCoro::Task<void> setUserAppVersion(QString version, Number userId) override;

    QCoro::Task<VersionModel> getAppVersion() override;

    // An answer decoded already or as JSON text; must be a JSON object (TypeError otherwise).
    static Json _decodeData(const Json &answer);
    // The failure's own message when it is a CustomExcepton, otherwise its text form.
    static CustomExcepton _throwException(const std::exception &failure);

private:
    // One request of the common shape: authorized, perhaps through the response cache,
    // its answer read by `onAnswer`, every failure through the standard mapping.
    struct Call {
        std::string method;
        std::string url;
        std::optional<http::FormData> form = std::nullopt;
        std::optional<bool> useCache = std::nullopt;     // none: no cache step
        std::optional<bool> forceRefresh = std::nullopt; // none: the option is not set
        // Records something: never sent twice by the transport.
        bool sendOnce = false;
        // A refusal meaning that what was asked holds already: handled as a success when this
        // answers true (it writes what the success would have written).
        std::function<bool(const http::HttpError &)> alreadyDone = {};
    };
    template<typename T>
    QCoro::Task<T> send(Call call, std::function<T(const http::Response &)> onAnswer, ErrorMap::FailureLogs logs);

    // Sets "Accept" and "Authorization" on the client; throws NoSessionError without a session.
    RequestSession prepareAuthorized();
    // A leave request of the session was recorded: today's cached answers it changes are
    // asked afresh from now on.
    static void forgetAnswersChangedByLeave(const http::RequestOptions &sent);
    QCoro::Task<void> sendLeave(Call call);
};

// The protocol version sent with office-in and office-out.
inline constexpr const char *kProtocolVersion = "v1.0";

// Full addresses of the two services, read from the settings at the time of the call.
std::string attendanceUrl(const std::string &path);
std::string trackingUrl(const std::string &path);
