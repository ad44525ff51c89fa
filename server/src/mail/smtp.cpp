#include "mail/smtp.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace presentia::server::mail {

namespace {

struct Upload {
    const std::string &data;
    size_t offset = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *u = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, u->data.size() - u->offset);
    std::memcpy(buffer, u->data.data() + u->offset, n);
    u->offset += n;
    return n;
}

void curlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sign-in refusals count as passing: a password put right later lets the mail go.
bool permanentReply(long code)
{
    return code >= 500 && code < 600 && code != 530 && code != 534 && code != 535 && code != 538;
}

} // namespace

void sendMail(const SmtpSettings &s, const std::string &recipient, const std::string &message)
{
    curlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw SmtpError("libcurl cannot start", false);
    CURL *c = curl.get();
    const std::string scheme = s.security == SmtpSettings::Security::Tls ? "smtps://" : "smtp://";
    const bool literal6 = s.server.find(':') != std::string::npos;
    const auto url = scheme + (literal6 ? "[" + s.server + "]" : s.server) + ":" + std::to_string(s.port);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    if (s.security == SmtpSettings::Security::StartTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
    if (!s.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    }
    const auto from = "<" + s.from + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    const auto to = "<" + recipient + ">";
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(curl_slist_append(nullptr, to.c_str()),
                                                                     curl_slist_free_all);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    Upload upload{message};
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(s.timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(s.timeout.count() * 4));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const auto result = curl_easy_perform(c);
    if (result == CURLE_OK)
        return;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    std::string what = std::string(curl_easy_strerror(result)) + (error[0] ? std::string(": ") + error : "");
    if (code)
        what += " (the server answered " + std::to_string(code) + ")";
    throw SmtpError(what, permanentReply(code));
}

} // namespace presentia::server::mail
