#include "Service/http/http_client.h"
#include "Support/settings.h"
#include "support/https_peer.h"
#include "support/task_helpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

using namespace http;
using namespace std::chrono_literals;

namespace {

// Shortens the client's stall limit for one test.
class StallLimit {
public:
    // The setter is static, so the limit belongs to the process and not to one client. Create the
    // guard before starting the request it is meant for.
    explicit StallLimit(std::chrono::milliseconds limit) { HttpClient::setStallLimitForTesting(limit); }
    // Runs on every way out of a test, including the early return of a failed QCOMPARE, so a short
    // limit does not leak into the tests that follow.
    ~StallLimit() { HttpClient::setStallLimitForTesting(0ms); }
    // Copying is off because the first copy to be destroyed would end the override while the other
    // is still in scope.
    StallLimit(const StallLimit &) = delete;
    StallLimit &operator=(const StallLimit &) = delete;
};

// Turns an expected failure into a return value, so that a test can look at the error field by
// field. Waiting consumes the task. Exceptions of other types pass through, and a request that
// succeeds raises runtime_error, so a test cannot go on with an error that never happened.
HttpError failureOfRequest(QCoro::Task<Response> &&task)
{
    try {
        waitForTask(std::move(task));
    } catch (const HttpError &e) {
        return e;
    }
    throw std::runtime_error("the request succeeded");
}

// Records what passes through it and does what it was told at each step.
class ScriptedStep : public Interceptor {
public:
    // All three kinds start as next, so a step left as it is only records and passes on.
    InterceptorStep::Kind onRequestKind = InterceptorStep::Kind::next;
    InterceptorStep::Kind onResponseKind = InterceptorStep::Kind::next;
    InterceptorStep::Kind onErrorKind = InterceptorStep::Kind::next;
    // Borrowed, and set before the first request, because each callback writes through it without
    // a null check. Steps that point at the same list show the order across the chain, not just
    // within one step.
    QStringList *trace = nullptr;
    QString name;

    InterceptorStep onRequest(RequestOptions &options) override
    {
        *trace << name + ":request";
        // The header is added before the kind is acted on, so it is also in the options copied
        // into a resolved answer or a rejection. Putting the step's name in the header name keeps
        // two steps from overwriting each other: "a" and "b" give X-Step-a and X-Step-b.
        options.headers["X-Step-" + name.toStdString()] = "seen";
        // Each callback passes its own status (299 for requests, 298 for responses, 297 for
        // errors), so the outcome tells which one resolved the call.
        return act(onRequestKind, options, 299);
    }
    InterceptorStep onResponse(Response &response) override
    {
        *trace << name + ":response";
        return act(onResponseKind, response.request, 298);
    }
    InterceptorStep onError(HttpError &error) override
    {
        *trace << name + ":error";
        return act(onErrorKind, error.requestOptions, 297);
    }

private:
    // Turns the configured kind into a step result. A resolve builds a whole Response whose data
    // names this step under "from", the same key the peer's answer uses in interceptorChain, so
    // the test reads both alike. A reject carries no response, and any other kind continues. The
    // status matters only for resolve.
    InterceptorStep act(InterceptorStep::Kind kind, const RequestOptions &options, int status)
    {
        if (kind == InterceptorStep::Kind::resolve) {
            Response r;
            r.request = options;
            r.statusCode = status;
            r.data = Json{{"from", name.toStdString()}};
            return InterceptorStep::resolve(r);
        }
        if (kind == InterceptorStep::Kind::reject)
            return InterceptorStep::reject(
                HttpError(HttpError::Type::badRequest, options, std::nullopt, "rejected by " + name.toStdString()));
        return InterceptorStep::next();
    }
};

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    // Runs once, ahead of the other slots. Without it the peers' certificates would be unknown,
    // which is the failure certificatesAreValidated brings about on purpose.
    void initTestCase() { useTestCa(); }

    void answersLabelledJsonArriveDecoded_data();
    void answersLabelledJsonArriveDecoded();
    void defaultHeadersPersistAndOverlappingRequestsKeepTheirOwn();
    void multipartFormCarriesTextAndFilePartsInOrder();
    void postWithoutFormSendsNoBody();
    void statusOutsideSuccessIsAnErrorKeepingTheAnswer();
    void transportFailuresCarryNoAnswer_data();
    void transportFailuresCarryNoAnswer();
    void certificatesAreValidated();
    void stalledRequestDoesNotHoldBackOthers();
    void aRequestOutlivesItsClient_data();
    void aRequestOutlivesItsClient();
    void connectionsAreKeptAcrossRequestsAndClients();
    void aRecordingPostIsNeverSentTwice_data();
    void aRecordingPostIsNeverSentTwice();
    void everyKindOfRequestEndsWhenNothingMoves_data();
    void everyKindOfRequestEndsWhenNothingMoves();
    void aSlowAnswerThatKeepsMovingIsNotStalled_data();
    void aSlowAnswerThatKeepsMovingIsNotStalled();
    void anUploadThatKeepsSendingIsNotStalled();
    void onlyHttpsAddressesAreUsed_data();
    void onlyHttpsAddressesAreUsed();
    void redirectsKeepTheTokenWithItsService_data();
    void redirectsKeepTheTokenWithItsService();
    void interceptorChain_data();
    void interceptorChain();
    void missingFileFailsBeforeSending();
    void downloadWritesTheFileOnlyOnSuccess();
};

void TestHttpClient::answersLabelledJsonArriveDecoded_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // the delivered value, dumped as JSON

    QTest::newRow("json object") << QByteArray("application/json") << QByteArray(R"({"a":1,"b":"x"})")
                                 << R"({"a":1,"b":"x"})";
    // A parameter after the media type must not defeat the JSON match. The 2.0 must also stay a
    // real number, since an integer would dump as 2 and no longer match.
    QTest::newRow("json with charset") << QByteArray("application/json; charset=utf-8") << QByteArray("[1,2.0]")
                                       << "[1,2.0]";
    // A +json suffix counts as JSON too. Delivered as text, this body would dump with outer quotes
    // and escaped inner ones.
    QTest::newRow("problem+json") << QByteArray("application/problem+json") << QByteArray(R"({"e":true})")
                                  << R"({"e":true})";
    // The label decides, not the look of the body: the bytes of the first row arrive here as one
    // string, so the dump quotes the whole and escapes each inner quote.
    QTest::newRow("same body as text") << QByteArray("text/plain") << QByteArray(R"({"a":1,"b":"x"})")
                                       << R"("{\"a\":1,\"b\":\"x\"}")";
    // A body that does not parse despite its label is delivered as text; the request itself still
    // succeeds.
    QTest::newRow("labelled json, not json")
        << QByteArray("application/json") << QByteArray("<html>oops</html>") << R"("<html>oops</html>")";
    QTest::newRow("no content type") << QByteArray() << QByteArray("plain") << R"("plain")";
}

void TestHttpClient::answersLabelledJsonArriveDecoded()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    HttpsPeer peer;
    peer.script("GET", "/x", Scripted::text(200, body, contentType));
    HttpClient client;
    const Response r = waitForTask(client.get(peer.url("/x")));
    QCOMPARE(r.statusCode, std::optional<int>(200));
    // Comparing dumped text also catches a change of number kind, because 2 and 2.0 are equal as
    // JSON values but print differently.
    QCOMPARE(QString::fromStdString(r.data.dump()), expected);
}

void TestHttpClient::defaultHeadersPersistAndOverlappingRequestsKeepTheirOwn()
{
    HttpsPeer peer;
    peer.script("GET", "/slow", Scripted::stall());
    peer.script("GET", "/fast", Scripted::json(200, Json::object()));
    HttpClient client;
    client.headers()["Accept"] = "application/json";
    client.headers()["Authorization"] = "Bearer first";

    // The first request is held by the peer while the defaults change under it.
    auto slow = client.get(peer.url("/slow"));
    // Waiting until the peer has the request settles the order: the first token is already on the
    // wire when the default changes.
    QTRY_COMPARE(peer.count("/slow"), 1);
    client.headers()["Authorization"] = "Bearer second";
    waitForTask(client.get(peer.url("/fast")));
    waitForTask(client.get(peer.url("/fast"))); // no header set this time: the defaults stay

    const auto slowReq = peer.requestsTo("/slow").first();
    QCOMPARE(slowReq.header("Authorization"), QByteArray("Bearer first"));
    for (const auto &r : peer.requestsTo("/fast")) {
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer second"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    }

    // A second client starts without them.
    HttpClient other;
    waitForTask(other.get(peer.url("/fast")));
    QVERIFY(!peer.last().hasHeader("Authorization"));

    // Qt sends a request again when its connection closes unanswered: those get no answer either.
    peer.script("GET", "/slow", Scripted::drop());
    // The drop script is put in place before the held connection is released. In the other order a
    // repeated request could meet the stall again and leave the task pending.
    peer.releaseStalled();
    // Just the seven characters of "<other:" are compared, since the text after them is not
    // settled here.
    QCOMPARE(failureOf(std::move(slow)).left(7), QStringLiteral("<other:"));
}

void TestHttpClient::multipartFormCarriesTextAndFilePartsInOrder()
{
    QTemporaryDir dir;
    // Unescaped, the quotes in the second name would end the quoted file name in the part header
    // too early.
    const QString a = dir.filePath("shot-1.png"), b = dir.filePath("shot \"2\".png");
    for (const QString &p : {a, b}) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each file holds its own path, so swapped or repeated contents would show in the
        // comparisons below.
        f.write("PNG-" + p.toUtf8());
    }
    HttpsPeer peer;
    peer.script("POST", "/up", Scripted::json(201, Json{{"ok", true}}));
    HttpClient client;
    FormData form;
    // The order of these calls is the order expected on the wire. The two files share a part name
    // and must stay two parts, the empty field must still be sent, and the last field checks that
    // non-ASCII text survives.
    form.addFile("file[]", a)
        .addFile("file[]", b)
        .addField("user_id", "7")
        .addField("empty", "")
        .addField("text", "é ü");
    const Response r = waitForTask(client.post(peer.url("/up"), form));
    QCOMPARE(r.statusCode, std::optional<int>(201));

    const RecordedRequest req = peer.last();
    QCOMPARE(req.method, QByteArray("POST"));
    QVERIFY(req.header("Content-Type").startsWith("multipart/form-data"));
    QCOMPARE(req.partNames(), QStringList({"file[]", "file[]", "user_id", "empty", "text"}));
    QCOMPARE(req.fields(), QStringList({"user_id=7", "empty=", "text=é ü"}));
    const auto files = req.files();
    // Checked before indexing: a failed QCOMPARE returns from the slot, so a short list is not
    // read past its end.
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].fileName, QStringLiteral("shot-1.png"));
    QCOMPARE(files[0].value, "PNG-" + a.toUtf8());
    // The bytes written above are not a real PNG image, so this type was not worked out from the
    // content.
    QCOMPARE(files[0].contentType, QByteArray("image/png"));
    // A quote in a file name cannot break out of its header.
    QCOMPARE(files[1].fileName, QStringLiteral("shot 2.png"));
    QCOMPARE(files[1].value, "PNG-" + b.toUtf8());
}

// A form without fields would still put boundary lines and a Content-Type on the wire. This test
// pins that leaving the form out sends neither.
void TestHttpClient::postWithoutFormSendsNoBody()
{
    HttpsPeer peer;
    peer.script("POST", "/nobody", Scripted::json(200, Json::object()));
    HttpClient client;
    waitForTask(client.post(peer.url("/nobody")));
    const RecordedRequest req = peer.last();
    QCOMPARE(req.method, QByteArray("POST"));
    QVERIFY(req.body.isEmpty());
    QVERIFY(req.parts.isEmpty());
    QVERIFY(!req.hasHeader("Content-Type"));
}

void TestHttpClient::statusOutsideSuccessIsAnErrorKeepingTheAnswer()
{
    HttpsPeer peer;
    peer.script("GET", "/bad", Scripted::json(500, Json{{"detail", "boom"}}));
    peer.script("GET", "/teapot", Scripted::text(418, "short and stout"));
    HttpClient client;
    try {
        waitForTask(client.get(peer.url("/bad")));
        // QFAIL records the failure and returns; it throws nothing, so the catch below cannot
        // swallow it.
        QFAIL("a 500 must fail");
    } catch (const HttpError &e) {
        QCOMPARE(e.type, HttpError::Type::badResponse);
        // Has to come first, because the checks that follow dereference the response.
        QVERIFY(e.response.has_value());
        QCOMPARE(e.response->statusCode, std::optional<int>(500));
        QCOMPARE(e.response->data, (Json{{"detail", "boom"}}));
        // The name is looked up in lower case and holds a list of values, of which the first is
        // compared.
        QCOMPARE(e.response->headers.at("content-type").front(), std::string("application/json"));
        QCOMPARE(QString::fromStdString(*e.message),
                 QStringLiteral("The service answered with status 500 (Internal Server Error)."));
        QCOMPARE(QString::fromStdString(e.requestOptions.url), QString::fromStdString(peer.url("/bad")));
    }
    try {
        waitForTask(client.get(peer.url("/teapot")));
        QFAIL("a 418 must fail");
    } catch (const HttpError &e) {
        // A plain text body is kept under a failing status as well, so error details need not be
        // JSON.
        QCOMPARE(e.response->data, Json("short and stout"));
    }
}

void TestHttpClient::transportFailuresCarryNoAnswer_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("refused") << "refused";
    QTest::newRow("dropped without answer") << "drop";
}

void TestHttpClient::transportFailuresCarryNoAnswer()
{
    QFETCH(QString, kind);
    HttpsPeer peer;
    peer.script("GET", "/x", Scripted::drop());
    // In the refused row the URL points away from the peer, so the drop script is used by the
    // other row alone.
    const std::string url = kind == "refused" ? (refusedBaseUrl() + "/x").toStdString() : peer.url("/x");
    HttpClient client;
    try {
        waitForTask(client.get(url));
        QFAIL("must fail");
    } catch (const HttpError &e) {
        QCOMPARE(e.type, HttpError::Type::connectionError);
        // This is what sets a transport failure apart from badResponse, which keeps the answer it
        // got.
        QVERIFY(!e.response.has_value());
        QVERIFY(e.message.has_value());
        // Only the beginning is compared, because the reason after the colon differs between the
        // two rows.
        QVERIFY2(QString::fromStdString(*e.message).startsWith("Could not reach the service: "), e.what());
    }
}

void TestHttpClient::certificatesAreValidated()
{
    HttpsPeer peer;
    peer.script("GET", "/x", Scripted::json(200, Json::object()));
    // The settings are shared by the process, so both paths below restore this copy before they
    // reach a macro that can return. If QFAIL or QCOMPARE came first, the later tests would run
    // without the test CA.
    const AppSettings saved = appSettings();
    AppSettings s = saved;
    s.caFile.clear(); // system CAs only: the test CA is unknown
    setAppSettings(s);
    HttpClient client;
    try {
        waitForTask(client.get(peer.url("/x")));
        setAppSettings(saved);
        QFAIL("an unknown CA must be refused");
    } catch (const HttpError &e) {
        setAppSettings(saved);
        QCOMPARE(e.type, HttpError::Type::connectionError);
        QVERIFY2(QString::fromStdString(*e.message).contains("SSL", Qt::CaseInsensitive), e.what());
    }
    // The failure comes during the TLS handshake, before any HTTP request is sent, so the peer has
    // recorded nothing.
    QCOMPARE(peer.count("/x"), 0);
    // With the CA file trusted again the same client gets through.
    HttpClient trusted;
    // This client is created after the settings are restored. Since the peer and its script are
    // unchanged, the CA file alone made the difference.
    QCOMPARE(waitForTask(trusted.get(peer.url("/x"))).statusCode, std::optional<int>(200));
}

void TestHttpClient::stalledRequestDoesNotHoldBackOthers()
{
    HttpsPeer peer;
    peer.script("GET", "/held", Scripted::hold(Scripted::json(200, Json{{"n", 2}})));
    peer.script("GET", "/stall", Scripted::stall());
    peer.script("GET", "/ok", Scripted::json(200, Json{{"n", 1}}));
    HttpClient client;
    // Sent under the limit in force by default, which a quiet spell of seconds stays within.
    auto held = client.get(peer.url("/held"));
    QTRY_COMPARE(peer.stalledCount(), 1);
    const StallLimit limit(1500ms);
    QElapsedTimer clock;
    clock.start();
    auto stalled = client.get(peer.url("/stall"));
    QTRY_COMPARE(peer.stalledCount(), 2);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(waitForTask(client.get(peer.url("/ok"))).data, (Json{{"n", 1}}));
    QVERIFY(!stalled.isReady());

    const HttpError e = failureOfRequest(std::move(stalled));
    QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(e.type, HttpError::Type::connectionError);
    QVERIFY(!e.response.has_value());
    QCOMPARE(QString::fromStdString(e.message.value_or("null")),
             QStringLiteral("The service stopped responding: nothing arrived for 1.5 seconds."));
    // The client has given the connection up.
    QTRY_COMPARE(peer.stalledCount(), 1);
    QCOMPARE(peer.count("/stall"), 1);
    // The request sent before the limit was shortened still waits, silent for longer than it.
    QVERIFY(!held.isReady());
    peer.answerStalled();
    QCOMPARE(waitForTask(std::move(held)).data, (Json{{"n", 2}}));
}

void TestHttpClient::aRequestOutlivesItsClient_data()
{
    QTest::addColumn<bool>("stalls");
    // The stall limit aborts the reply and the coroutine holding the client ends inside that
    // abort: the reply must not go with the client.
    QTest::newRow("stall limit ends it") << true;
    QTest::newRow("answered after the client went") << false;
}

void TestHttpClient::aRequestOutlivesItsClient()
{
    QFETCH(bool, stalls);
    const StallLimit limit(200ms);
    HttpsPeer peer;
    peer.script("GET", "/x", stalls ? Scripted::stall() : Scripted::hold(Scripted::json(200, Json{{"n", 2}})));
    const auto ownClient = [](std::string url) -> QCoro::Task<Response> {
        HttpClient client;
        co_return co_await client.get(std::move(url));
    };
    for (int round = 0; round < 3; ++round) {
        auto task = ownClient(peer.url("/x"));
        if (stalls) {
            QCOMPARE(failureOfRequest(std::move(task)).type, HttpError::Type::connectionError);
        } else {
            QTRY_COMPARE(peer.stalledCount(), 1);
            peer.answerStalled();
            QCOMPARE(waitForTask(std::move(task)).data, (Json{{"n", 2}}));
        }
        // Replies are deleted later, on the event loop: let that happen between rounds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCOMPARE(HttpClient::requestsInFlight(), 0);
}

void TestHttpClient::connectionsAreKeptAcrossRequestsAndClients()
{
    HttpsPeer peer;
    peer.script("GET", "/a", Scripted::json(200, Json{{"n", 1}}));
    peer.script("POST", "/b", Scripted::json(200, Json{{"n", 2}}));
    for (int i = 0; i < 3; ++i) {
        HttpClient client; // a client per request, as the attendance list makes them
        QCOMPARE(waitForTask(client.get(peer.url("/a"))).data, (Json{{"n", 1}}));
        http::FormData form;
        form.addField("k", "v");
        QCOMPARE(waitForTask(client.post(peer.url("/b"), std::move(form))).data, (Json{{"n", 2}}));
    }
    QCOMPARE(peer.count(), 6);
    QCOMPARE(peer.connectionCount(), 1);
}

void TestHttpClient::aRecordingPostIsNeverSentTwice_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered") << true;
    QTest::newRow("connection closed before the answer") << false;
}

void TestHttpClient::aRecordingPostIsNeverSentTwice()
{
    QFETCH(bool, answered);
    HttpsPeer peer;
    peer.script("GET", "/warm", Scripted::json(200, Json::object()));
    peer.script("POST", "/record", answered ? Scripted::json(200, Json{{"msg", "ok"}}) : Scripted::drop());
    HttpClient client;
    // A kept-alive connection first: Qt sends again most readily on one of those.
    waitForTask(client.get(peer.url("/warm")));

    RequestOptions options;
    options.sendOnce = true;
    http::FormData form;
    form.addField("version", "v1.0").addField("time", "").addField("reason", "late \"bus\"\r\nagain");
    auto task = client.post(peer.url("/record"), std::optional<http::FormData>(std::move(form)), options);
    if (answered) {
        QCOMPARE(waitForTask(std::move(task)).data, (Json{{"msg", "ok"}}));
    } else {
        const HttpError e = failureOfRequest(std::move(task));
        QCOMPARE(e.type, HttpError::Type::connectionError);
        QVERIFY(!e.response);
    }
    QCOMPARE(peer.count("/record"), 1);
    const RecordedRequest sent = peer.requestsTo("/record").first();
    QCOMPARE(sent.fields(), (QStringList{"version=v1.0", "time=", "reason=late \"bus\"\r\nagain"}));
}

void TestHttpClient::everyKindOfRequestEndsWhenNothingMoves_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("GET") << "get";
    QTest::newRow("POST without a form") << "post";
    QTest::newRow("multipart upload") << "upload";
    QTest::newRow("download, nothing of the body") << "download";
    QTest::newRow("download, part of the body") << "download part";
}

void TestHttpClient::everyKindOfRequestEndsWhenNothingMoves()
{
    QFETCH(QString, kind);
    // The limit also shows up in the message checked below, where 700 ms reads as 0.7 seconds.
    const StallLimit limit(700ms);
    QTemporaryDir dir;
    const QString shot = dir.filePath("shot.png");
    {
        // The file lives in an inner scope so that it is closed, and its contents written out,
        // before an upload reads it.
        QFile f(shot);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200 * 1024, 'p'));
    }
    const QString saved = dir.filePath("app.dmg");
    HttpsPeer peer;
    const QByteArray image(256 * 1024, 'd');
    peer.script("GET", "/x", Scripted::stall());
    peer.script("POST", "/x", Scripted::stall());
    // In the partial row the answer begins and then stops after 1000 bytes, far short of the
    // 262144 in the image. The limit must therefore catch a silence in the middle of an answer
    // too, not just the wait for its start.
    peer.script("GET", "/app.dmg",
                kind == "download part"
                    ? Scripted::partial(Scripted::text(200, image, "application/octet-stream"), 1000)
                    : Scripted::stall());
    HttpClient client;
    // Called on the spot, and an ordinary lambda rather than a coroutine, so its captured
    // references are used during this call alone. The form goes out of scope when its branch
    // returns, before the task is awaited, so the upload row relies on post not needing the
    // caller's form after returning.
    QCoro::Task<Response> task = [&]() -> QCoro::Task<Response> {
        if (kind == "get")
            return client.get(peer.url("/x"));
        if (kind == "post")
            return client.post(peer.url("/x"));
        if (kind == "upload") {
            FormData form;
            form.addFile("file[]", shot).addField("user_id", "7");
            return client.post(peer.url("/x"), form);
        }
        return client.download(peer.url("/app.dmg"), saved);
    }();
    const HttpError e = failureOfRequest(std::move(task));
    QCOMPARE(e.type, HttpError::Type::connectionError);
    QVERIFY(!e.response.has_value());
    QCOMPARE(QString::fromStdString(e.message.value_or("null")),
             QStringLiteral("The service stopped responding: nothing arrived for 0.7 seconds."));
    // Counts requests to all paths, so a timed-out POST that was sent twice would show here.
    QCOMPARE(peer.count(), 1);
    QTRY_COMPARE(peer.stalledCount(), 0);
    // Holds for the partial row as well: the bytes that did arrive must not be left behind under
    // the target name.
    QVERIFY(!QFile::exists(saved));
    // The whole file arrived, so what stalled was the wait for the answer and not the sending.
    // Using value(0) gives an empty file when there is none, which fails the comparison without
    // reading out of range.
    if (kind == "upload")
        QCOMPARE(peer.last().files().value(0).value.size(), 200 * 1024);
}

void TestHttpClient::aSlowAnswerThatKeepsMovingIsNotStalled_data()
{
    QTest::addColumn<bool>("download");
    QTest::newRow("GET") << false;
    QTest::newRow("download") << true;
}

void TestHttpClient::aSlowAnswerThatKeepsMovingIsNotStalled()
{
    QFETCH(bool, download);
    // The limit is three times the 200 ms pause between pieces but only a quarter of the 2.4 s
    // total. The request can succeed only if each arrival starts the wait afresh; a limit on the
    // whole duration would end it.
    const StallLimit limit(600ms);
    QTemporaryDir dir;
    HttpsPeer peer;
    // About 2.4 s in all, never more than 0.2 s without a byte.
    QByteArray body(12 * 4096, 'b');
    // A different first byte makes a lost or shifted beginning visible in a body that is otherwise
    // uniform.
    body[0] = 'B';
    peer.script("GET", "/slow", Scripted::trickle(Scripted::text(200, body), 12, 200));
    HttpClient client;
    QElapsedTimer clock;
    clock.start();
    if (download) {
        const QString saved = dir.filePath("slow.bin");
        waitForTask(client.download(peer.url("/slow"), saved));
        QFile f(saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
    } else {
        QCOMPARE(waitForTask(client.get(peer.url("/slow"))).data, Json(body.toStdString()));
    }
    // Twice the limit, with slack below the nominal 2.4 s. A faster run would prove nothing about
    // restarting the wait.
    QVERIFY2(clock.elapsed() > 1200, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpClient::anUploadThatKeepsSendingIsNotStalled()
{
    // Qt reports upload progress in steps of what the socket buffers took (megabytes on
    // loopback), so the limit leaves room for a few steps at this pace.
    const StallLimit limit(2500ms);
    QTemporaryDir dir;
    const QString shot = dir.filePath("large.png");
    constexpr qsizetype kSize = 16 * 1024 * 1024;
    {
        QFile f(shot);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray bytes(kSize, 'u');
        // Breaks up the uniform fill at regular steps. The cast keeps the low eight bits of the
        // position, so the byte at 4093 becomes 253.
        for (qsizetype i = 0; i < kSize; i += 4093)
            bytes[i] = char(i);
        f.write(bytes);
    }
    // Takes in about 2.4 MB a second: the upload lasts well beyond the limit, while what the
    // system buffers between the two ends drains well within it.
    SlowReadingPeer peer(24 * 1024, 10);
    HttpClient client;
    FormData form;
    form.addFile("file[]", shot);
    QElapsedTimer clock;
    clock.start();
    Response r;
    try {
        r = waitForTask(client.post(peer.url("/api/app/screenshot"), form));
    } catch (const HttpError &e) {
        // Adds the elapsed time and the bytes taken in, which show how far the upload had got when
        // it was ended.
        QFAIL(qPrintable(QStringLiteral("%1 after %2 ms, %3 bytes taken in")
                             .arg(QString::fromUtf8(e.what()))
                             .arg(clock.elapsed())
                             .arg(peer.received())));
    }
    QCOMPARE(r.data, (Json{{"ok", true}}));
    // Strictly more than the file size, because the boundaries and part headers of the form come
    // on top.
    QVERIFY(peer.received() > kSize);
    QVERIFY2(clock.elapsed() > 2 * 2500, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpClient::onlyHttpsAddressesAreUsed_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("http") << "http";
    // URL schemes do not depend on case, so this spelling must be refused as well. The expected
    // message repeats the address exactly as it was given.
    QTest::newRow("HTTP") << "HTTP";
    QTest::newRow("ftp") << "ftp";
}

void TestHttpClient::onlyHttpsAddressesAreUsed()
{
    QFETCH(QString, scheme);
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    const std::string url =
        QStringLiteral("%1://127.0.0.1:%2/api/login").arg(scheme).arg(listener.serverPort()).toStdString();
    HttpClient client;
    client.headers()["Authorization"] = "Bearer secret";
    const HttpError e = failureOfRequest(client.get(url));
    QCOMPARE(e.type, HttpError::Type::badRequest);
    QCOMPARE(QString::fromStdString(e.message.value_or("null")),
             QStringLiteral("Only secure (https) service addresses are used, not: ") + QString::fromStdString(url));
    // Refused before any connection: one made and then refused would have ended otherwise (the
    // listener never answers), so nothing is left to wait for.
    QVERIFY(!listener.hasPendingConnections());
}

void TestHttpClient::redirectsKeepTheTokenWithItsService_data()
{
    QTest::addColumn<QString>("to"); // "same", "other" or "insecure"
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<bool>("followed");
    QTest::newRow("same origin, token") << "same" << true << true;
    // With a token set, a redirect to another origin is refused outright; it is not followed with
    // the token left out.
    QTest::newRow("other origin, token") << "other" << true << false;
    QTest::newRow("other origin, no token") << "other" << false << true;
    // Plain http is refused even when there is no token to protect.
    QTest::newRow("insecure address, no token") << "insecure" << false << false;
}

void TestHttpClient::redirectsKeepTheTokenWithItsService()
{
    QFETCH(QString, to);
    QFETCH(bool, withToken);
    QFETCH(bool, followed);
    HttpsPeer service;
    HttpsPeer elsewhere;
    QString location = QStringLiteral("/land");
    if (to == "other")
        location = elsewhere.baseUrl() + "/land";
    else if (to == "insecure")
        location = QStringLiteral("http://127.0.0.1:%1/land").arg(elsewhere.port());
    Scripted moved = Scripted::text(302, "");
    moved.headers = {{"Location", location.toUtf8()}};
    service.script("GET", "/go", moved);
    service.script("GET", "/land", Scripted::json(200, Json{{"at", "service"}}));
    elsewhere.script("GET", "/land", Scripted::json(200, Json{{"at", "elsewhere"}}));

    HttpClient client;
    if (withToken)
        client.headers()["Authorization"] = "Bearer secret";
    if (followed) {
        const Response r = waitForTask(client.get(service.url("/go")));
        QCOMPARE(r.data, (Json{{"at", to == "same" ? "service" : "elsewhere"}}));
        const RecordedRequest landed = to == "same" ? service.last() : elsewhere.last();
        QCOMPARE(landed.path, QStringLiteral("/land"));
        QCOMPARE(landed.hasHeader("Authorization"), withToken);
    } else {
        const HttpError e = failureOfRequest(client.get(service.url("/go")));
        QCOMPARE(e.type, HttpError::Type::connectionError);
        const QString expected =
            to == "insecure" ? QStringLiteral(
                "The service sent the request on to an insecure address (http://127.0.0.1:%1); it was not followed.")
                             : QStringLiteral("The service sent the request on to another server "
                                              "(https://127.0.0.1:%1); it was not followed.");
        QCOMPARE(QString::fromStdString(e.message.value_or("null")), expected.arg(elsewhere.port()));
        // A followed redirect would have been answered there before the request could end.
        QCOMPARE(elsewhere.count(), 0);
    }
    // Qt may send the first request again while it follows a redirect.
    QVERIFY(service.count("/go") >= 1);
}

void TestHttpClient::interceptorChain_data()
{
    using K = InterceptorStep::Kind;
    QTest::addColumn<int>("peerStatus");
    QTest::addColumn<int>("firstOnRequest");
    QTest::addColumn<int>("firstOnResponse");
    QTest::addColumn<int>("firstOnError");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("requestsSent");
    QTest::addColumn<QString>("outcome"); // "status N from X" or "error: message"

    // The kinds travel through the table as int, a type Qt Test columns know without registration,
    // and the test casts them back.
    const int n = int(K::next), res = int(K::resolve), rej = int(K::reject);
    // Responses pass through the steps in the same order as requests, a before b, not in reverse.
    QTest::newRow("all pass on, success")
        << 200 << n << n << n << QStringList{"a:request", "b:request", "a:response", "b:response"} << 1
        << "200 from peer";
    // A resolve at the request stage ends the chain at once: b is not called, nothing is sent, and
    // even a's own response step is skipped.
    QTest::newRow("request resolved") << 200 << res << n << n << QStringList{"a:request"} << 0 << "299 from a";
    QTest::newRow("request rejected") << 200 << rej << n << n << QStringList{"a:request"} << 0
                                      << "error: rejected by a";
    QTest::newRow("response resolved") << 200 << n << res << n << QStringList{"a:request", "b:request", "a:response"}
                                       << 1 << "298 from a";
    // A rejection from a response step goes straight to the caller. The trace has no error entry,
    // so error steps do not see it.
    QTest::newRow("response rejected") << 200 << n << rej << n << QStringList{"a:request", "b:request", "a:response"}
                                       << 1 << "error: rejected by a";
    // A failing status takes the error path alone and no response step sees it. When both steps
    // pass it on, the client's own message reaches the caller.
    QTest::newRow("all pass on, failure")
        << 503 << n << n << n << QStringList{"a:request", "b:request", "a:error", "b:error"} << 1
        << "error: The service answered with status 503 (Service Unavailable).";
    // An error step can turn a failure into a normal answer: the caller gets a Response with
    // status 297 and no exception.
    QTest::newRow("error resolved") << 503 << n << n << res << QStringList{"a:request", "b:request", "a:error"} << 1
                                    << "297 from a";
    QTest::newRow("error rejected") << 503 << n << n << rej << QStringList{"a:request", "b:request", "a:error"} << 1
                                    << "error: rejected by a";
}

void TestHttpClient::interceptorChain()
{
    QFETCH(int, peerStatus);
    QFETCH(int, firstOnRequest);
    QFETCH(int, firstOnResponse);
    QFETCH(int, firstOnError);
    QFETCH(QStringList, trace);
    QFETCH(int, requestsSent);
    QFETCH(QString, outcome);

    HttpsPeer peer;
    peer.script("GET", "/x", Scripted::json(peerStatus, Json{{"from", "peer"}}));
    QStringList seen;
    auto a = std::make_shared<ScriptedStep>();
    a->name = "a";
    a->trace = &seen;
    a->onRequestKind = InterceptorStep::Kind(firstOnRequest);
    a->onResponseKind = InterceptorStep::Kind(firstOnResponse);
    a->onErrorKind = InterceptorStep::Kind(firstOnError);
    // The second step keeps its defaults, so whether its name appears in the trace shows how far
    // the chain went.
    auto b = std::make_shared<ScriptedStep>();
    b->name = "b";
    b->trace = &seen;
    RequestOptions options;
    options.interceptors = {a, b};

    HttpClient client;
    QString got;
    try {
        const Response r = waitForTask(client.get(peer.url("/x"), options));
        // Puts answers and failures into one text that the outcome column can state, such as "299
        // from a" or "error: rejected by a".
        got = QStringLiteral("%1 from %2")
                  .arg(r.statusCode.value_or(-1))
                  .arg(QString::fromStdString(r.data.value("from", "?")));
    } catch (const HttpError &e) {
        got = "error: " + QString::fromStdString(e.message.value_or("null"));
    }
    QCOMPARE(got, outcome);
    QCOMPARE(seen, trace);
    QCOMPARE(peer.count("/x"), requestsSent);
    // Rows that end at the request stage leave the peer without a recorded request, so there is no
    // last one to look at.
    if (requestsSent) {
        // Changes made by request steps reach the wire.
        QCOMPARE(peer.last().header("X-Step-a"), QByteArray("seen"));
        QCOMPARE(peer.last().header("X-Step-b"), QByteArray("seen"));
    }
}

void TestHttpClient::missingFileFailsBeforeSending()
{
    HttpsPeer peer;
    HttpClient client;
    FormData form;
    form.addFile("file[]", "/nonexistent/dir/x.png");
    try {
        waitForTask(client.post(peer.url("/up"), form));
        QFAIL("must fail");
    } catch (const HttpError &e) {
        QCOMPARE(e.type, HttpError::Type::badRequest);
        // The message gives the bare file name and leaves out the directory.
        QVERIFY(QString::fromStdString(*e.message).startsWith("Cannot read the file x.png"));
    }
    // An unreadable file is found before anything is sent, so the peer sees no request, not even
    // one with some parts missing.
    QCOMPARE(peer.count(), 0);
}

void TestHttpClient::downloadWritesTheFileOnlyOnSuccess()
{
    QTemporaryDir dir;
    HttpsPeer peer;
    QByteArray image(300 * 1024, 'x');
    image[0] = 'D';
    peer.script("GET", "/app.dmg", Scripted::text(200, image, "application/octet-stream"));
    peer.script("GET", "/missing.dmg", Scripted::json(404, Json{{"msg", "gone"}}));
    HttpClient client;
    const QString target = dir.filePath("app.dmg");
    waitForTask(client.download(peer.url("/app.dmg"), target));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), image);

    const QString missing = dir.filePath("missing.dmg");
    // The 404 has a JSON body of its own, which must not be saved as though it were the download.
    QVERIFY_THROWS_EXCEPTION(HttpError, waitForTask(client.download(peer.url("/missing.dmg"), missing)));
    QVERIFY(!QFile::exists(missing));
}

// Supplies a main with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
