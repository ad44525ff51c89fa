#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "route_support.h"

#include <cstring>

namespace presentia::server {

using nlohmann::json;

// The tracking service: screenshots, screen events, status, frequency and app version.
void Service::trackingRoutes()
{
    const Clock clock = options_.clock;

    // With group commit a post is answered once its batch committed, by the batch's thread: the
    // worker is free meanwhile. A batch that could not be stored fails every post in it, and
    // none of them is kept.
    auto record = [this](const Router::Reply &reply, const char *message, auto storeNow, auto batch) {
        if (!batcher_) {
            storeNow();
            return reply(jsonAnswer(200, json{{"msg", message}}));
        }
        batch([reply, message](bool stored) {
            if (!stored) {
                Answer refused;
                refused.status = 503;
                refused.body = refusalJson(503, statusMessage(503));
                return reply(std::move(refused));
            }
            reply(jsonAnswer(200, json{{"msg", message}}));
        });
    };
    auto recordScreen = [this, record](const Router::Reply &reply, std::int64_t user, bool on, TimePoint at) {
        record(
            reply, on ? "Screen on recorded." : "Screen off recorded.", [&] { store_.addScreenEvent(user, on, at); },
            [&](WriteBatcher::Done done) { batcher_->addScreenEvent(user, on, at, std::move(done)); });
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
                row.sha256 = sha256Hex(part.content);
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

    postSignedInDeferred("/api/app/screen-on", [this, clock, recordScreen](const Request &req, Router::Reply reply) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        if (form.requiredInteger("status", 0, 1) != 1)
            refuse("The status field must be 1.");
        recordScreen(reply, user, true, clock());
    });

    postSignedInDeferred("/api/app/screen-off", [this, clock, recordScreen](const Request &req, Router::Reply reply) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        if (form.requiredInteger("status", 0, 1) != 0)
            refuse("The status field must be 0.");
        recordScreen(reply, user, false, clock());
    });

    postSignedInDeferred("/api/app/get-active-status", [this, clock, record](const Request &req, Router::Reply reply) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        trackedUser(form, user);
        const bool active = form.requiredInteger("status", 1, 2) == 1;
        const auto at = clock();
        record(
            reply, "Status recorded.", [&] { store_.addStatus(user, active, at); },
            [&](WriteBatcher::Done done) { batcher_->addStatus(user, active, at, std::move(done)); });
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
