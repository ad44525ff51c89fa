#pragma once
#include "Support/json.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace http {

class Interceptor;

// Answer headers by lower-case name; a name the service repeated keeps every value.
using HeaderMap = std::map<std::string, std::vector<std::string>>;
// Query parameters in the order they were given.
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

struct FormPart {
    std::string name;
    std::string value;    // text fields
    QString filePath;     // file parts, read when the request is sent
    std::string fileName; // file parts: the last component of filePath
    bool isFile = false;
};

// A multipart/form-data body: named text fields and file parts, sent in the order added.
class FormData {
public:
    FormData &addField(std::string name, std::string value);
    FormData &addFile(std::string name, const QString &path);

    const std::vector<FormPart> &parts() const { return _parts; }
    // "[name: value, ...]" of the text fields, for logs.
    std::string fieldsText() const;

private:
    std::vector<FormPart> _parts;
};

// Everything about one request. The client's default headers are copied in when the
// request starts, so a later change of the defaults never reaches a request in flight.
struct RequestOptions {
    std::string method = "GET";
    std::string url; // the full address, without the query
    QueryParameters queryParameters;
    std::map<std::string, std::string> headers;
    std::optional<FormData> form;
    // Values for the interceptors of this request (for example "forceRefresh").
    std::map<std::string, Json> extra;
    // Run for this request only, in order.
    std::vector<std::shared_ptr<Interceptor>> interceptors;
    QString savePath; // set for downloads: the body goes into this file
    // Downloads: called as the body arrives (bytes so far, total or -1 while unknown).
    std::function<void(qint64, qint64)> onReceiveProgress;
    // The most body bytes taken: a longer answer (or one that announces it) is cut off while
    // it arrives and fails. Unset: no limit.
    std::optional<qint64> maxBodyBytes;
    // Sent at most once: when the connection ends before the answer, the request fails instead
    // of being sent again by the transport. For requests that record something (a POST of text
    // fields only); the service may have recorded it already.
    bool sendOnce = false;

    // The address with its query, as sent.
    std::string uri() const;
    bool flag(const std::string &extraKey) const;
};

struct Response {
    RequestOptions request;
    std::optional<int> statusCode;
    std::string statusMessage;
    HeaderMap headers;
    // The body: decoded when the answer is labelled JSON, otherwise its text.
    Json data;

    // The body's text form, for logs: a text as it is, anything else as JSON.
    std::string toString() const;
};

} // namespace http
