#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "tls.h"


#include <chrono>
#include <cstring>
#include <limits>

namespace presentia::server {

using nlohmann::json;

namespace {

constexpr size_t kMaxUniqueIdLength = 200;
constexpr size_t kMaxLaptopIdLength = 200;
constexpr size_t kMaxVersionLength = 32;
constexpr size_t kMaxReasonLength = 1000;
constexpr size_t kMaxDateLength = 40;
constexpr auto kMaxLeaveSpan = std::chrono::days{365};
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();
// Bodies before sign-in only ever carry a sign-in or a version check.
constexpr size_t kOpenFormBytes = 8 * 1024;
constexpr size_t kSignedInFormBytes = 64 * 1024;

const char *const kUnauthenticated = "Unauthenticated.";

std::int64_t trackedUser(const Form &form, std::int64_t signedIn)
{
    const auto id = form.requiredInteger("user_id", 1, kMaxId);
    if (id != signedIn)
        refuse("The user_id field does not match the signed-in user.");
    return id;
}

int clockField(const Form &form, const std::string &name)
{
    const auto value = form.required(name, 5);
    const auto minutes = parseClockTime(value);
    if (!minutes)
        refuse("The " + name + " field must be a time of day such as 9:05.");
    return *minutes;
}

Day dayField(const Form &form, const std::string &name)
{
    const auto value = form.required(name, kMaxDateLength);
    const auto day = parseLeaveDay(value);
    if (!day || day->year() < std::chrono::year{2000} || day->year() > std::chrono::year{2100})
        refuse("The " + name + " field must be a date such as 2024-05-02.");
    return *day;
}

bool plainVersion(const std::string &v)
{
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'
              || c == '-' || c == '+' || c == '_'))
            return false;
    return true;
}

std::string quotaMessage(ScreenshotQuota::Limit over, const ScreenshotQuota &quota)
{
    if (over == ScreenshotQuota::PerHour)
        return "At most " + std::to_string(quota.maxPerHour) + " screenshots may be uploaded per hour.";
    constexpr std::int64_t mib = 1024 * 1024;
    const auto amount = quota.maxBytesPerDay % mib == 0 ? std::to_string(quota.maxBytesPerDay / mib) + " MiB"
                                                        : std::to_string(quota.maxBytesPerDay) + " bytes";
    return "At most " + amount + " of screenshots may be uploaded per day.";
}

void throwIfWaiting(std::chrono::milliseconds wait)
{
    if (wait.count() <= 0)
        return;
    const auto seconds = std::max<long long>(1, (wait.count() + 999) / 1000);
    throw HttpError(429, "Too many sign-in attempts. Please try again in " + std::to_string(seconds)
                             + (seconds == 1 ? " second." : " seconds."));
}

std::vector<LeaveRow> approvedSpecificTime(std::vector<LeaveRow> leaves)
{
    std::erase_if(leaves, [](const LeaveRow &l) { return l.type != SpecificTime || l.isApproved == 0; });
    return leaves;
}

} // namespace

std::filesystem::path databasePath(const std::filesystem::path &dataDir)
{
    return dataDir / "presentia.db";
}

std::filesystem::path prepareDataDir(const std::filesystem::path &dataDir)
{
    // Screenshots are private: a folder made here is closed to other users.
    if (std::filesystem::create_directories(dataDir))
        std::filesystem::permissions(dataDir,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                         | std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::replace);
    return databasePath(dataDir);
}

Service::Service(ServiceOptions options)
    : options_(std::move(options)),
      store_(prepareDataDir(options_.dataDir)),
      files_(options_.dataDir),
      signInLimiter_(options_.signIn)
{
    const auto recovered = files_.recover(store_);
    if (recovered.finished || recovered.dropped)
        logLine("start-up: finished " + std::to_string(recovered.finished) + " recorded screenshot(s), dropped "
                + std::to_string(recovered.dropped) + " unrecorded upload(s)");

    auto cert = options_.certFile;
    auto key = options_.keyFile;
    if (cert.empty() || key.empty()) {
        const auto tls = ensureTls(options_.dataDir);
        cert = tls.serverCert;
        key = tls.serverKey;
    }
    auto limits = options_.transport;
    limits.workers = options_.threads;
    if (limits.maxBufferedBodyBytes == 0)
        limits.maxBufferedBodyBytes = 4 * options_.maxRequestBytes;
    router_.setAuthenticate([this](const std::string *authorization) { return authenticate(authorization); });
    routes();
    front_ = std::make_unique<HttpsFront>(cert, key, limits, router_);
    if (options_.logRequests)
        front_->setRequestLog([](const std::string &method, const std::string &path, int status) {
            logLine(printable(method) + " " + printable(path) + " " + std::to_string(status));
        });
}

Service::~Service() = default;

int Service::bind()
{
    options_.port = front_->listenOn(options_.host, options_.port);
    return options_.port;
}

void Service::run()
{
    front_->serve();
}

void Service::stop()
{
    front_->halt();
}

std::string Service::serveInMemory(std::string_view request) const
{
    auto limits = options_.transport;
    return presentia::server::serveInMemory(router_, limits, request);
}

std::int64_t Service::authenticate(const Request &req)
{
    // The admission already looked the token up before the body was read.
    if (req.signedInUser != 0)
        return req.signedInUser;
    return authenticate(req.header("Authorization"));
}

std::int64_t Service::authenticate(const std::string *header)
{
    static const std::string prefix = "Bearer ";
    if (!header || header->compare(0, prefix.size(), prefix) != 0)
        throw HttpError(401, kUnauthenticated);
    const auto token = header->substr(prefix.size());
    if (!looksLikeToken(token))
        throw HttpError(401, kUnauthenticated);
    const auto user = store_.userForToken(sha256Hex(token));
    if (!user)
        throw HttpError(401, kUnauthenticated);
    return *user;
}

namespace {

Router::Action jsonAction(std::function<json(const Request &)> action)
{
    return [action = std::move(action)](const Request &req) { return jsonAnswer(200, action(req)); };
}

} // namespace

void Service::getSignedIn(const char *path, Action action)
{
    router_.add("GET", path, {true, 0, false, jsonAction(std::move(action)), {}});
}

void Service::postSignedIn(const char *path, Action action, size_t maxBody, bool upload)
{
    router_.add("POST", path, {true, maxBody ? maxBody : kSignedInFormBytes, upload, jsonAction(std::move(action)), {}});
}

void Service::get(const char *path, Action action)
{
    router_.add("GET", path, {false, 0, false, jsonAction(std::move(action)), {}});
}

void Service::post(const char *path, Action action)
{
    router_.add("POST", path, {false, kOpenFormBytes, false, jsonAction(std::move(action)), {}});
}

void Service::routes()
{
    const Clock clock = options_.clock;

    get("/api/health", [](const Request &) { return json{{"msg", "ok"}}; });

    // The desktop's update feed: the releases signed by "publish-release", and their files,
    // streamed from disk; a Range header is not honoured, so no request can multiply an answer.
    router_.add("GET", "/appcast.xml", {false, 0, false, [this](const Request &req) {
                    Answer a;
                    a.contentType = "application/rss+xml";
                    a.body = appcastXml(options_.dataDir, requestBaseUrl(req.headerValue("Host"), options_.port));
                    return a;
                }, {}});
    router_.addPrefix("GET", "/releases/", {false, 0, false, [this](const Request &req) {
                          auto file = releaseFilePath(options_.dataDir, req.path.substr(std::strlen("/releases/")));
                          if (!file)
                              return jsonAnswer(404, json{{"msg", statusMessage(404)}});
                          Answer a;
                          a.contentType = "application/vnd.debian.binary-package";
                          a.file = *file;
                          return a;
                      }, {}});

    // Sign-in binds the unique ID to the first computer that uses it.
    // Wrong sign-ins are limited per client address and per attempted ID, with growing delays,
    // so unique IDs cannot be guessed at network speed.
    post("/api/login", [this, clock](const Request &req) {
        const auto &limits = signInLimiter_.limits();
        const auto addressKey = "address " + req.remoteAddress;
        throwIfWaiting(signInLimiter_.wait(addressKey, limits.freePerAddress));
        const auto form = Form::read(req);
        const auto uniqueId = form.required("userKey", kMaxUniqueIdLength);
        const auto laptopId = form.required("laptopID", kMaxLaptopIdLength);
        if (laptopId == "null")
            refuse("This computer reports no device identifier, so it cannot be registered. Please contact "
                   "your administrator.");
        const auto idHash = sha256Hex(uniqueId);
        const auto idKey = "id " + idHash;
        throwIfWaiting(signInLimiter_.wait(idKey, limits.freePerId));
        const auto token = randomHex(kTokenBytes);
        const auto outcome = store_.signIn(idHash, laptopId, sha256Hex(token), clock());
        if (outcome.result != Store::SignIn::Ok) {
            signInLimiter_.failed(addressKey, limits.freePerAddress);
            signInLimiter_.failed(idKey, limits.freePerId);
        }
        switch (outcome.result) {
        case Store::SignIn::UnknownId:
            refuse("This unique ID is not known. Please check it and try again.");
        case Store::SignIn::OtherComputer:
            refuse("This unique ID is already registered on another computer. Ask your administrator to "
                   "release it.");
        case Store::SignIn::Ok:
            break;
        }
        signInLimiter_.succeeded(idKey);
        return json{{"token", token}, {"user", userJson(*outcome.employee)}};
    });

    postSignedIn("/api/officeIn", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        const auto version = form.required("version", kMaxVersionLength);
        form.optional("time", kMaxDateLength);
        const auto outcome = store_.officeIn(user, clock(), version);
        if (outcome.result == Store::Office::AlreadyIn)
            refuse("Already Office In");
        return json{{"msg", "Office in recorded."}, {"data", attendanceJson(*outcome.row, {})}};
    });

    postSignedIn("/api/officeOut", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        form.required("version", kMaxVersionLength);
        const auto now = clock();
        const auto outcome = store_.officeOut(user, now);
        if (outcome.result == Store::Office::NotIn)
            refuse("You have not marked office in.");
        const auto day = dayText(companyDate(outcome.row->officeIn));
        return json{{"msg", "Office out recorded."},
                    {"data", attendanceJson(*outcome.row, approvedSpecificTime(store_.leaves(user, day, day)))}};
    });

    getSignedIn("/api/user-schedule", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto employee = store_.employee(user);
        if (!employee)
            throw HttpError(401, kUnauthenticated);
        return scheduleJson(*employee, companyDate(clock()));
    });

    getSignedIn("/api/user-today-short-leaves", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        json data = json::array();
        for (const auto &l : store_.shortLeavesOn(user, dayText(companyDate(clock()))))
            data.push_back(todayLeaveJson(l));
        return json{{"data", data}};
    });

    // The current company-local month, newest first.
    postSignedIn("/api/user-attendance", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto now = clock();
        store_.closeStale(user, now);
        const auto first = firstOfMonth(companyDate(now));
        const auto next = firstOfNextMonth(first);
        const auto leaves = approvedSpecificTime(
            store_.leaves(user, dayText(first), dayText(Day{std::chrono::sys_days{next} - std::chrono::days{1}})));
        json data = json::array();
        for (const auto &row : store_.attendance(user, companyMidnight(first), companyMidnight(next)))
            data.push_back(attendanceJson(row, leaves));
        return json{{"data", data}};
    });

    postSignedIn("/api/user-short-leaves", [this](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        const auto month = form.requiredInteger("month", 1, 12);
        const auto year = form.requiredInteger("year", 2000, 2100);
        const Day first{std::chrono::year{int(year)}, std::chrono::month{unsigned(month)}, std::chrono::day{1}};
        const Day last{std::chrono::sys_days{firstOfNextMonth(first)} - std::chrono::days{1}};
        json data = json::array();
        for (const auto &l : store_.leaves(user, dayText(first), dayText(last)))
            data.push_back(leaveJson(l));
        return json{{"data", data}};
    });

    postSignedIn("/api/shortLeave", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        const auto now = clock();
        const auto today = companyDate(now);
        LeaveRow leave;
        leave.userId = user;
        leave.createdAt = now;
        const auto typeText = form.text("type");
        if (!typeText || typeText->empty()) {
            // A single whole day: only "date" is sent.
            if (!form.text("date"))
                refuse("The type field is required.");
            const auto day = dayField(form, "date");
            leave.type = AdvanceLeave;
            leave.day = leave.endDay = dayText(day);
            leave.reason = form.optional("reason", kMaxReasonLength).value_or("");
        } else {
            leave.type = int(form.requiredInteger("type", 1, 4));
            leave.reason = form.required("reason", kMaxReasonLength, true);
            if (leave.type == AdvanceLeave) {
                const auto start = dayField(form, "start_date");
                const auto end = dayField(form, "end_date");
                if (std::chrono::sys_days{end} < std::chrono::sys_days{start})
                    refuse("The end_date field must not be before the start_date field.");
                if (std::chrono::sys_days{end} - std::chrono::sys_days{start} > kMaxLeaveSpan)
                    refuse("The end_date field must be within a year of the start_date field.");
                leave.day = dayText(start);
                leave.endDay = dayText(end);
                leave.from = companyMidnight(start);
                leave.to = companyMidnight(end);
            } else {
                const int to = clockField(form, "to");
                if (leave.type == SpecificTime) {
                    const int from = clockField(form, "from");
                    if (from >= to)
                        refuse("The from field must be before the to field.");
                    leave.from = companyTime(today, from);
                } else if (form.optional("from", kMaxDateLength)) {
                    refuse("The from field must be empty for this type.");
                }
                leave.to = companyTime(today, to);
                leave.day = leave.endDay = dayText(today);
            }
        }
        const auto outcome = store_.addLeave(leave, LeaveQuota{companyMidnight(today), options_.maxLeavesPerDay});
        if (outcome.result == Store::LeaveAdd::OverQuota)
            throw HttpError(429, "At most " + std::to_string(options_.maxLeavesPerDay)
                                     + " leave requests may be sent per day.");
        if (outcome.result == Store::LeaveAdd::Conflict) {
            if (leave.type == EarlyOut)
                refuse("An early office out is already requested for today.");
            if (leave.type == Late)
                refuse("A late arrival is already requested for today.");
            refuse("A leave is already requested for " + outcome.conflictDay + ".");
        }
        return json{{"msg", "Leave request received."}, {"id", outcome.id}};
    });

    post("/api/get-application", [this](const Request &req) {
        const auto form = Form::read(req);
        const auto os = form.requiredInteger("os", 1, 99);
        const auto running = form.required("version", kMaxVersionLength);
        const auto latest = store_.latestVersion(int(os));
        // A signed release answers unless a later version was published by address.
        if (auto release = releaseApplicationAnswer(options_.dataDir, running,
                                                    requestBaseUrl(req.headerValue("Host"), options_.port));
            release && !(latest && isNewerVersion(latest->version, releases(options_.dataDir).front().version)))
            return *release;
        if (!latest)
            return json{{"url", nullptr}, {"active", false}};
        const bool install = latest->active && latest->url && isNewerVersion(latest->version, running);
        return json{{"url", latest->url ? json(*latest->url) : json(nullptr)}, {"active", install}};
    });

    // Tracking: the user_id field must name the signed-in user.
    postSignedIn("/api/app/screenshot", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        const auto parts = form.files("file[]");
        if (parts.empty())
            refuse("The file[] field is required.");
        if (parts.size() > options_.maxFilesPerUpload)
            refuse("At most " + std::to_string(options_.maxFilesPerUpload) + " files may be sent at once.");
        const auto now = clock();
        const auto today = companyDate(now);
        const auto day = dayText(today);
        ScreenshotQuota quota{now - std::chrono::hours{1}, options_.maxScreenshotsPerHour, companyMidnight(today),
                              options_.maxScreenshotBytesPerDay};
        std::int64_t uploadBytes = 0;
        for (const auto &part : parts)
            uploadBytes += std::int64_t(part.content.size());
        // Checked before anything is written, and again with the record.
        if (const auto over = store_.screenshotQuotaExceeded(user, quota, parts.size(), uploadBytes))
            throw HttpError(429, quotaMessage(*over, quota));
        std::vector<ScreenshotRow> rows;
        for (const auto &part : parts) {
            if (part.content.size() > options_.maxScreenshotBytes)
                refuse("The file[] field must not be larger than " + std::to_string(options_.maxScreenshotBytes)
                       + " bytes.");
            const auto kind = sniffImage(part.content);
            if (!kind)
                refuse("The file[] field must be a PNG, JPEG or WebP image.");
            ScreenshotRow row;
            row.userId = user;
            row.day = day;
            row.token = randomHex(16);
            row.file = "screenshots/" + std::to_string(user) + "/" + day + "/" + row.token + "." + kind->extension;
            row.originalName = sanitizeFileName(part.filename);
            row.bytes = std::int64_t(part.content.size());
            row.contentType = kind->contentType;
            row.receivedAt = now;
            rows.push_back(std::move(row));
        }
        // Synced file, then the record, then the move: the answer leaves only when all are done.
        size_t written = 0;
        try {
            for (; written < rows.size(); ++written)
                files_.writeIncoming(rows[written].token, parts[written].content);
            if (const auto over = store_.addScreenshotsWithin(rows, quota))
                throw HttpError(429, quotaMessage(*over, quota));
        } catch (...) {
            for (size_t i = 0; i < written; ++i)
                files_.discard(rows[i].token);
            throw;
        }
        size_t moved = 0;
        try {
            for (; moved < rows.size(); ++moved)
                files_.promote(rows[moved].token, rows[moved].file);
        } catch (...) {
            std::vector<std::string> tokens;
            for (size_t i = 0; i < rows.size(); ++i) {
                tokens.push_back(rows[i].token);
                std::error_code ec;
                if (i < moved)
                    std::filesystem::remove(files_.absolute(rows[i].file), ec);
                else
                    files_.discard(rows[i].token);
            }
            store_.removeScreenshots(tokens);
            throw;
        }
        return json{{"msg", "Screenshot uploaded."}, {"count", rows.size()}};
    }, options_.maxRequestBytes, true);

    postSignedIn("/api/app/screen-on", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        if (form.requiredInteger("status", 0, 1) != 1)
            refuse("The status field must be 1.");
        store_.addScreenEvent(user, true, clock());
        return json{{"msg", "Screen on recorded."}};
    });

    postSignedIn("/api/app/screen-off", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        if (form.requiredInteger("status", 0, 1) != 0)
            refuse("The status field must be 0.");
        store_.addScreenEvent(user, false, clock());
        return json{{"msg", "Screen off recorded."}};
    });

    postSignedIn("/api/app/get-active-status", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        const auto status = form.requiredInteger("status", 1, 2);
        store_.addStatus(user, status == 1, clock());
        return json{{"msg", "Status recorded."}};
    });

    postSignedIn("/api/app/get-frequency", [this](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        const auto employee = store_.employee(user);
        if (!employee)
            throw HttpError(401, kUnauthenticated);
        return frequencyJson(employee->frequency);
    });

    postSignedIn("/api/app/set-user-app-version", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        const auto version = form.required("app_version", kMaxVersionLength);
        if (!plainVersion(version))
            refuse("The app_version field must be a version such as v1.7.");
        store_.setAppVersion(user, version, clock());
        return json{{"msg", "App version recorded."}};
    });
}

} // namespace presentia::server
