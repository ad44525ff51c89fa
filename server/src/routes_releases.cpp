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

// Health, the update feed, release files and the version check.
void Service::releaseRoutes()
{
    const Clock clock = options_.clock;

    // For a load balancer as much as for the run script: a process whose database does not
    // answer within the deadline is not one to send requests to.
    get("/api/health", [this](const Request &) {
        if (!store_.databaseAnswers(kHealthDeadline))
            throw HttpError(503, "The database cannot be reached.");
        return json{{"msg", "ok"}};
    });

    // The desktop's update feed: the releases signed by "publish-release", and their files,
    // streamed from disk; a Range header is not honoured, so no request can multiply an answer.
    router_.add("GET", "/appcast.xml", {.action = [this](const Request &req) {
                    Answer a;
                    a.contentType = "application/rss+xml";
                    a.body = appcastXml(options_.dataDir, requestBaseUrl(req.headerValue("Host"), options_.port));
                    return a;
                }});
    router_.addPrefix("GET", "/releases/", {.action = [this](const Request &req) {
                          auto file = releaseFilePath(options_.dataDir, req.path.substr(std::strlen("/releases/")));
                          if (!file)
                              return jsonAnswer(404, json{{"msg", statusMessage(404)}});
                          Answer a;
                          a.contentType = "application/vnd.debian.binary-package";
                          a.file = *file;
                          return a;
                      }});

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
}

} // namespace presentia::server
