#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "route_support.h"

#include <cstring>
#include <map>
#include <string_view>

namespace presentia::server {

using nlohmann::json;

// The tracking service: screenshots, screen events, status, frequency and app version.
void Service::trackingRoutes()
{
    const Clock clock = options_.clock;

    // With group commit a post is answered once its batch committed, by the batch's thread: the
    // worker is free meanwhile. The batch also looks the post's session up, in the same
    // transaction: one query for all its posts, and a session that ended before the commit
    // stores nothing in its name. A batch that could not be stored fails every post in it.
    auto settle = [](Router::Reply reply, const char *message) {
        return [reply = std::move(reply), message](WriteBatcher::Verdict verdict) {
            // The few answers a batch gives, made once.
            static const std::map<std::string_view, Answer> stored = [] {
                std::map<std::string_view, Answer> m;
                for (const char *text : {"Status recorded.", "Screen on recorded.", "Screen off recorded."})
                    m.emplace(text, jsonAnswer(200, json{{"msg", text}}));
                return m;
            }();
            auto refusal = [&](int status, const std::string &text) {
                Answer a;
                a.status = status;
                a.body = refusalJson(status, text);
                reply(std::move(a));
            };
            switch (verdict) {
            case WriteBatcher::Verdict::Stored:
                if (const auto it = stored.find(message); it != stored.end())
                    return reply(it->second);
                return reply(jsonAnswer(200, json{{"msg", message}}));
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
    // A status post or screen event: the signed-in employee and the route's own field. Without
    // group commit the session was looked up before the body. With it, a post refused for its
    // fields still answers 401 first when its session does not exist, as before.
    struct Post {
        std::int64_t user = 0;
        int value = 0;
    };
    auto readPost = [this](const Request &req, auto field) {
        std::optional<Form> form;
        try {
            form = Form::read(req);
            if (!batcher_) {
                const auto user = trackedUser(*form, authenticate(req));
                return Post{user, field(*form)};
            }
            const auto claimed = form->requiredInteger("user_id", 1, kMaxId);
            return Post{claimed, field(*form)};
        } catch (const HttpError &) {
            if (batcher_) {
                const auto user = authenticate(req);
                if (form)
                    trackedUser(*form, user);
            }
            throw;
        }
    };
    auto recordScreen = [this, clock, readPost, settle](const Request &req, Router::Reply reply, bool on) {
        const auto post = readPost(req, [on](const Form &form) {
            if (form.requiredInteger("status", 0, 1) != (on ? 1 : 0))
                refuse(on ? "The status field must be 1." : "The status field must be 0.");
            return 0;
        });
        const char *message = on ? "Screen on recorded." : "Screen off recorded.";
        const auto at = clock();
        if (!batcher_) {
            store_.addScreenEvent(post.user, on, at);
            return reply(jsonAnswer(200, json{{"msg", message}}));
        }
        batcher_->addScreenEvent({sessionHash(req.header("Authorization")), post.user}, on, at,
                                 settle(std::move(reply), message));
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

    postSignedInDeferred("/api/app/screen-on", [recordScreen](const Request &req, Router::Reply reply) {
        recordScreen(req, std::move(reply), true);
    });

    postSignedInDeferred("/api/app/screen-off", [recordScreen](const Request &req, Router::Reply reply) {
        recordScreen(req, std::move(reply), false);
    });

    postSignedInDeferred(
        "/api/app/get-active-status", [this, clock, readPost, settle](const Request &req, Router::Reply reply) {
            const auto post = readPost(req, [](const Form &form) { return int(form.requiredInteger("status", 1, 2)); });
            const bool active = post.value == 1;
            const auto at = clock();
            if (!batcher_) {
                store_.addStatus(post.user, active, at);
                return reply(jsonAnswer(200, json{{"msg", "Status recorded."}}));
            }
            batcher_->addStatus({sessionHash(req.header("Authorization")), post.user}, active, at,
                                settle(std::move(reply), "Status recorded."));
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
