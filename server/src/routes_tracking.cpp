#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "route_support.h"

#include <cstring>
#include <memory>
#include <optional>

namespace presentia::server {

using nlohmann::json;

namespace {

// How far ahead of the service's clock a client's capture time may lie.
constexpr std::chrono::minutes kCaptureClockSkew{5};

bool digits(std::string_view t, size_t at, size_t count, int &out)
{
    if (at + count > t.size())
        return false;
    out = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

// An RFC 3339 date and time with its offset: "2024-05-02T04:10:00Z", "2024-05-02T09:10:00.250+05:00".
std::optional<TimePoint> parseRfc3339(std::string_view t)
{
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-'
        || !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, h) || t[13] != ':'
        || !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!date.ok())
        return std::nullopt;
    size_t pos = 19;
    int millis = 0;
    if (t[pos] == '.') {
        const size_t start = ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            if (pos - start < 3)
                millis = millis * 10 + (t[pos] - '0');
            ++pos;
        }
        if (pos == start || pos - start > 9)
            return std::nullopt;
        for (size_t n = pos - start; n < 3; ++n)
            millis *= 10;
    }
    minutes offset{0};
    if (pos + 1 == t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
    } else if (pos + 6 == t.size() && (t[pos] == '+' || t[pos] == '-') && t[pos + 3] == ':') {
        int oh = 0, om = 0;
        if (!digits(t, pos + 1, 2, oh) || !digits(t, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = minutes{oh * 60 + om} * (t[pos] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return time_point_cast<Millis>(sys_days{date} + hours{h} + minutes{mi} + seconds{s} + milliseconds{millis}
                                   - offset);
}

} // namespace

// The tracking service: screenshots, screen events, status, frequency and app version.
void Service::trackingRoutes()
{
    const Clock clock = options_.clock;

    // A status post or screen event is answered once its batch committed, by the batch's thread:
    // nothing waits for it meanwhile. The batch also looks the post's session up, in the same
    // transaction: one query for all its posts, and a session that ended before the commit
    // stores nothing in its name. A batch that could not be stored fails every post in it.
    //
    // What a post settled by its batch is answered: `ok` once stored (for a session check, once
    // the session proved to be the claimed employee's), 401 or 422 for a session that does not
    // exist or is another employee's, 503 when the batch could not be stored.
    using Fixed = std::shared_ptr<const Answer>;
    auto settle = [](Router::Reply reply, Fixed ok) {
        return [reply = std::move(reply), ok = std::move(ok)](WriteBatcher::Verdict verdict) {
            auto refusal = [&](int status, const std::string &text) {
                Answer a;
                a.status = status;
                a.body = refusalJson(status, text);
                reply(std::move(a));
            };
            switch (verdict) {
            case WriteBatcher::Verdict::Stored:
                return reply(*ok);
            case WriteBatcher::Verdict::Unauthenticated:
                return refusal(401, kUnauthenticated);
            case WriteBatcher::Verdict::OtherUser:
                return refusal(422, kOtherUserMessage);
            case WriteBatcher::Verdict::NotStored:
                break;
            }
            refusal(503, statusMessage(503));
        };
    };
    auto recorded = [](const char *message) {
        return std::make_shared<const Answer>(jsonAnswer(200, json{{"msg", message}}));
    };
    const Fixed statusRecorded = recorded("Status recorded.");
    const Fixed screenOnRecorded = recorded("Screen on recorded.");
    const Fixed screenOffRecorded = recorded("Screen off recorded.");

    // A status post or screen event: the employee its user_id names and the route's own field.
    // Nothing here waits for the store: a post refused for its fields has its session looked up
    // by the batch too, so its answer keeps the order of a signed-in route's checks (401 first,
    // then a user_id of another employee, then its field), and nothing is returned.
    struct Post {
        std::int64_t user = 0;
        int value = 0;
    };
    auto readPost = [this, settle](const Request &req, const Router::Reply &reply, auto field) -> std::optional<Post> {
        std::int64_t claimed = 0;
        try {
            const auto form = Form::read(req);
            claimed = form.requiredInteger("user_id", 1, kMaxId);
            return Post{claimed, field(form)};
        } catch (const HttpError &e) {
            Answer refused;
            refused.status = e.status();
            refused.body = refusalJson(e.status(), e.what());
            batcher_->checkSession({sessionHash(req.header("Authorization")), claimed},
                                   settle(reply, std::make_shared<const Answer>(std::move(refused))));
            return std::nullopt;
        }
    };
    auto recordScreen = [this, clock, readPost, settle, screenOnRecorded,
                         screenOffRecorded](const Request &req, Router::Reply reply, bool on) {
        const auto post = readPost(req, reply, [on](const Form &form) {
            if (form.requiredInteger("status", 0, 1) != (on ? 1 : 0))
                refuse(on ? "The status field must be 1." : "The status field must be 0.");
            return 0;
        });
        if (!post)
            return;
        const auto &ok = on ? screenOnRecorded : screenOffRecorded;
        batcher_->addScreenEvent({sessionHash(req.header("Authorization")), post->user}, on, clock(),
                                 settle(std::move(reply), ok));
    };

    // Tracking: the user_id field must name the signed-in user.
    postSignedIn(
        "/api/app/screenshot",
        [this, clock](const Request &req) {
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
            // A screenshot sent again after an outage says when it was taken, and is filed there.
            std::optional<TimePoint> takenAt;
            if (const auto text = form.optional("taken_at", kMaxDateLength)) {
                takenAt = parseRfc3339(*text);
                if (!takenAt)
                    refuse("The taken_at field must be a date and time such as 2024-05-02T04:10:00Z.");
                if (*takenAt > now + kCaptureClockSkew)
                    refuse("The taken_at field must not be in the future.");
            }
            const auto day = dayText(takenAt ? companyDate(*takenAt) : today);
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
                row.sha256 = sha256Hex(part.content);
                row.takenAt = takenAt;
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
        },
        options_.maxRequestBytes, true);

    postSignedInDeferred("/api/app/screen-on", [recordScreen](const Request &req, Router::Reply reply) {
        recordScreen(req, std::move(reply), true);
    });

    postSignedInDeferred("/api/app/screen-off", [recordScreen](const Request &req, Router::Reply reply) {
        recordScreen(req, std::move(reply), false);
    });

    postSignedInDeferred("/api/app/get-active-status",
                         [this, clock, readPost, settle, statusRecorded](const Request &req, Router::Reply reply) {
                             const auto post = readPost(req, reply, [](const Form &form) {
                                 return int(form.requiredInteger("status", 1, 2));
                             });
                             if (!post)
                                 return;
                             batcher_->addStatus({sessionHash(req.header("Authorization")), post->user},
                                                 post->value == 1, clock(), settle(std::move(reply), statusRecorded));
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
