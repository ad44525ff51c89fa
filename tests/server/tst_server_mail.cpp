// E-mail notices through a real mail server (aiosmtpd with STARTTLS and AUTH, started here):
// who is told of what, a queue that outlives a refusing or missing server and a restart, the
// morning digest, and messages whose headers no name or note can add to.
#include "console_client.h"

#include "console/accounts.h"
#include "console/console.h"
#include "mail/mail_queue.h"
#include "mail/message.h"
#include "mail/notices.h"
#include "store_calendar.h"
#include "pg_cluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;
using namespace std::chrono_literals;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");
const std::string kMailPassword = "mail secret 7";
constexpr int kDeadlineMs = 20000;

int freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        qFatal("no free port");
    return s.serverPort();
}

// A message as the mail server kept it: envelope, headers (unfolded) and the decoded body.
struct Received {
    QString from;
    QStringList to;
    bool tls = false;
    QString login;
    QList<QPair<QString, QString>> headers;
    QString body;
    QString header(const QString &name) const
    {
        for (const auto &[n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return QStringLiteral("<missing>");
    }
};

// RFC 2047 encoded words of UTF-8 in base64 back to text; plain text stays.
QString decodedWords(const QString &value)
{
    static const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
    if (!value.contains(word))
        return value;
    QByteArray bytes;
    for (auto it = word.globalMatch(value); it.hasNext();)
        bytes += QByteArray::fromBase64(it.next().captured(1).toLatin1());
    return QString::fromUtf8(bytes);
}

Received parseMessage(const QByteArray &file)
{
    Received r;
    const auto split = file.indexOf("\n\n");
    for (const auto &line : file.left(split).split('\n')) {
        if (line.startsWith("MAIL FROM "))
            r.from = QString::fromUtf8(line.mid(10));
        else if (line.startsWith("RCPT TO "))
            r.to << QString::fromUtf8(line.mid(8));
        else if (line.startsWith("TLS "))
            r.tls = line.mid(4) == "yes";
        else if (line.startsWith("AUTH "))
            r.login = QString::fromUtf8(line.mid(5));
    }
    const auto data = file.mid(split + 2);
    const auto end = data.indexOf("\r\n\r\n");
    QByteArray unfolded = data.left(end);
    unfolded.replace("\r\n ", " ");
    for (const auto &line : unfolded.split('\n')) {
        const auto text = QString::fromUtf8(line).trimmed();
        const auto colon = text.indexOf(':');
        if (colon > 0)
            r.headers.append({text.left(colon), text.mid(colon + 1).trimmed()});
    }
    r.body = QString::fromUtf8(QByteArray::fromBase64(data.mid(end + 4).replace("\r\n", "")));
    return r;
}

// The mail server, in a process of its own on a port chosen beforehand.
class MailServer {
public:
    explicit MailServer(int port, QStringList extra = {}) : port_(port)
    {
        QVERIFY(out_.isValid());
        const auto &tls = ServerHarness::sharedTls();
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(PRESENTIA_SOURCE_DIR "/tests/server/smtp_server.py"), "--port",
                             QString::number(port), "--cert", QString::fromStdString(tls.serverCert.string()), "--key",
                             QString::fromStdString(tls.serverKey.string()), "--user", "presentia", "--password",
                             QString::fromStdString(kMailPassword), "--out", out_.path()}
                     + extra);
        ready_ = next("ready").has_value();
    }
    ~MailServer()
    {
        p_.terminate();
        if (!p_.waitForFinished(5000))
            p_.kill();
        p_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    // The next line of the server that starts with `what`, within the deadline.
    std::optional<QString> next(const QString &what)
    {
        QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            while (p_.canReadLine()) {
                const auto line = QString::fromUtf8(p_.readLine()).trimmed();
                if (line.startsWith(what))
                    return line;
            }
            if (deadline.hasExpired() || p_.state() == QProcess::NotRunning)
                return std::nullopt;
            p_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }
    std::optional<Received> nextMessage()
    {
        const auto line = next("received ");
        if (!line)
            return std::nullopt;
        QFile f(line->mid(9));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parseMessage(f.readAll());
    }

private:
    int port_;
    QTemporaryDir out_;
    QProcess p_;
    bool ready_ = false;
};

mail::MailSettings mailTo(int port)
{
    mail::MailSettings m;
    m.smtp.server = "127.0.0.1";
    m.smtp.port = port;
    m.smtp.user = "presentia";
    m.smtp.password = kMailPassword;
    m.smtp.from = "attendance@office.example";
    m.smtp.caFile = ServerHarness::sharedTls().caCert;
    m.smtp.timeout = 10s;
    m.consoleUrl = "https://console.office.example:8444/";
    m.digestMinute.reset();
    return m;
}

struct Office {
    ServerHarness h;
    std::map<std::string, std::int64_t> staff;
    Office(int smtpPort, std::function<void(mail::MailSettings &)> adjust = {}, const QString &dataDir = {},
           const std::string &database = {})
        : h([&](ServiceOptions &o) {
              o.database = database;
              withConsole(o);
              o.mail = mailTo(smtpPort);
              if (adjust)
                  adjust(o.mail);
              if (!dataDir.isEmpty())
                  o.dataDir = dataDir.toStdString();
          })
    {
        auto &a = h.service().console()->accounts();
        for (const auto &[name, role] : {std::pair{"admin", console::Role::Admin},
                                         {"approver", console::Role::Approver},
                                         {"viewer", console::Role::Viewer},
                                         {"second-admin", console::Role::Admin}}) {
            const auto email = std::string(name) + "@office.example";
            staff[name] = a.userIdByEmail(email).value_or(0);
            if (!staff[name])
                staff[name] = a.addUser(email, role, kPassword.toStdString());
        }
    }
    std::unique_ptr<ConsoleClient> as(const QString &who)
    {
        auto c = std::make_unique<ConsoleClient>(h.service().consolePort(), caFile());
        if (c->signIn(who + "@office.example", kPassword).status != 303)
            qFatal("cannot sign in");
        return c;
    }
    ServerHarness::Account employee(const std::string &name, std::optional<std::int64_t> manager)
    {
        Employee e;
        e.name = name;
        auto a = h.addEmployee(e, "laptop-" + std::to_string(++count));
        h.store().setTeam(a.id, "Sales", manager);
        return a;
    }
    std::int64_t request(const ServerHarness::Account &a, const QString &reason)
    {
        const auto sent = h.post("/api/shortLeave",
                                 {{"start_date", "2024-05-06T00:00:00.000"},
                                  {"end_date", "2024-05-07T00:00:00.000"},
                                  {"type", "4"},
                                  {"reason", reason}},
                                 a.token);
        if (sent.status != 200)
            qFatal("the request was refused");
        return sent.json["id"].get<std::int64_t>();
    }
    std::vector<mail::QueuedMail> queue() { return mail::allMail(h.store()); }
    int count = 0;
};

std::vector<std::string> recipients(const std::vector<mail::QueuedMail> &all)
{
    std::vector<std::string> out;
    for (const auto &m : all)
        out.push_back(m.recipient);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

class TstServerMail : public QObject {
    Q_OBJECT

private slots:
    void headersCannotBeAddedByText_data();
    void headersCannotBeAddedByText();
    void onlyPlainAddressesAreUsed_data();
    void onlyPlainAddressesAreUsed();
    void aNewRequestGoesToTheTeamsApprovers_data();
    void aNewRequestGoesToTheTeamsApprovers();
    void theApproverGetsTheRequestOverStartTlsWithALink();
    void theEmployeeIsToldOfTheDecision_data();
    void theEmployeeIsToldOfTheDecision();
    void aMailServerThatFailsDelaysMailAndLosesNone_data();
    void aMailServerThatFailsDelaysMailAndLosesNone();
    void queuedMailGoesAfterARestart_data();
    void queuedMailGoesAfterARestart();
    void eachManagerGetsOneMorningDigest();
};

void TstServerMail::headersCannotBeAddedByText_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("shown"); // the subject a mail program shows
    QTest::newRow("plain") << "Leave request from Sana"
                           << "Leave request from Sana";
    QTest::newRow("a header after a line break") << "Hi\r\nBcc: all@example.com"
                                                 << "Hi  Bcc: all@example.com";
    QTest::newRow("a bare line feed") << "Hi\nX-Priority: 1"
                                      << "Hi X-Priority: 1";
    QTest::newRow("non-ASCII") << "Leave request from Zoë Ørsted: 4 days"
                               << "Leave request from Zoë Ørsted: 4 days";
    QTest::newRow("text that looks encoded") << "=?UTF-8?B?QmNjOg==?="
                                             << "=?UTF-8?B?QmNjOg==?=";
    QTest::newRow("long non-ASCII") << QString(60, QChar(0x00e9)) + "x" << QString(60, QChar(0x00e9)) + "x";
}

void TstServerMail::headersCannotBeAddedByText()
{
    QFETCH(QString, subject);
    QFETCH(QString, shown);
    const std::string body = "Note: <b>bold</b>\r\n.\r\nQUIT\nZoë";
    const auto text = mail::formatMessage("attendance@office.example", "sana@example.com", subject.toStdString(), body,
                                          fromMillis(0), "presentia.1.ab\r\nBcc: x");
    // Only the headers the service writes, each once, every line short and ASCII.
    const auto message = parseMessage("MAIL FROM x\n\n" + QByteArray::fromStdString(text));
    QStringList names;
    for (const auto &[n, v] : message.headers)
        names << n;
    QCOMPARE(names, (QStringList{"From", "To", "Subject", "Date", "Message-ID", "Auto-Submitted", "MIME-Version",
                                 "Content-Type", "Content-Transfer-Encoding"}));
    for (const auto &line : QByteArray::fromStdString(text).split('\n')) {
        QVERIFY2(line.size() <= 998, line.constData());
        for (const char c : line)
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
    }
    QCOMPARE(decodedWords(message.header("Subject")), shown);
    QCOMPARE(message.header("Message-ID"), "<presentia.1.abccx@office.example>");
    QCOMPARE(message.header("Date"), "Thu, 01 Jan 1970 00:00:00 +0000");
    QCOMPARE(message.body, QString::fromUtf8("Note: <b>bold</b>\r\n.\r\nQUIT\r\nZoë"));
}

void TstServerMail::onlyPlainAddressesAreUsed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("plain");
    QTest::newRow("plain") << "sana.iqbal+hr@example.com" << true;
    QTest::newRow("no at sign") << "sana" << false;
    QTest::newRow("two at signs") << "a@b@example.com" << false;
    QTest::newRow("empty local part") << "@example.com" << false;
    QTest::newRow("line break") << "a@example.com\r\nBcc: b@example.com" << false;
    QTest::newRow("space") << "a b@example.com" << false;
    QTest::newRow("two addresses") << "a@example.com,b@example.com" << false;
    QTest::newRow("angle brackets") << "<a@example.com>" << false;
    QTest::newRow("non-ASCII") << "zoë@example.com" << false;
    QTest::newRow("too long") << QString(250, 'a') + "@example.com" << false;
}

void TstServerMail::onlyPlainAddressesAreUsed()
{
    QFETCH(QString, address);
    QFETCH(bool, plain);
    QCOMPARE(mail::plainAddress(address.toStdString()), plain);
    if (!plain)
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument,
            mail::formatMessage("attendance@office.example", address.toStdString(), "s", "b", fromMillis(0), "x"));
}

void TstServerMail::aNewRequestGoesToTheTeamsApprovers_data()
{
    QTest::addColumn<QString>("manager");     // the employee's manager, or "" for none
    QTest::addColumn<QString>("switchedOff"); // a console account that switched these mails off
    QTest::addColumn<QStringList>("to");
    QTest::newRow("their approver") << "approver"
                                    << "" << QStringList{"approver@office.example"};
    QTest::newRow("no manager: the admins") << ""
                                            << "" << QStringList{"admin@office.example", "second-admin@office.example"};
    QTest::newRow("a viewer manages them: the admins")
        << "viewer"
        << "" << QStringList{"admin@office.example", "second-admin@office.example"};
    QTest::newRow("an admin manages them") << "admin"
                                           << "" << QStringList{"admin@office.example"};
    QTest::newRow("their approver switched it off") << "approver"
                                                    << "approver" << QStringList{};
    QTest::newRow("one admin switched it off") << ""
                                               << "second-admin" << QStringList{"admin@office.example"};
}

void TstServerMail::aNewRequestGoesToTheTeamsApprovers()
{
    QFETCH(QString, manager);
    QFETCH(QString, switchedOff);
    QFETCH(QStringList, to);
    // Nobody listens there: the mail stays queued.
    Office o(freePort());
    if (!switchedOff.isEmpty())
        o.h.service().console()->accounts().setMailChoices(o.staff[switchedOff.toStdString()], false, true);
    const auto e = o.employee(
        "Sana Iqbal", manager.isEmpty() ? std::nullopt : std::optional<std::int64_t>(o.staff[manager.toStdString()]));
    o.request(e, "Wedding");
    std::vector<std::string> expected;
    for (const auto &t : to)
        expected.push_back(t.toStdString());
    QCOMPARE(recipients(o.queue()), expected);
    for (const auto &m : o.queue())
        QCOMPARE(QString::fromStdString(m.subject),
                 "Leave request from Sana Iqbal: Advance leave 2024-05-06 to 2024-05-07");
}

void TstServerMail::theApproverGetsTheRequestOverStartTlsWithALink()
{
    MailServer smtp(freePort());
    QVERIFY(smtp.ready());
    Office o(smtp.port());
    const auto e = o.employee("Zoë Ørsted", o.staff["approver"]);
    const auto leave = o.request(e, "Family <wedding>\r\nBcc: everyone@example.com");
    const auto m = smtp.nextMessage();
    QVERIFY(m.has_value());
    QCOMPARE(m->from, "attendance@office.example");
    QCOMPARE(m->to, QStringList{"approver@office.example"});
    // Signed in, and only after STARTTLS.
    QVERIFY(m->tls);
    QCOMPARE(m->login, "presentia");
    QCOMPARE(m->header("To"), "approver@office.example");
    QCOMPARE(m->header("Bcc"), "<missing>");
    QCOMPARE(decodedWords(m->header("Subject")),
             QStringLiteral("Leave request from Zoë Ørsted: Advance leave 2024-05-06 to 2024-05-07"));
    QVERIFY2(m->body.contains(QStringLiteral("Reason: Family <wedding>")), qPrintable(m->body));
    QVERIFY2(
        m->body.contains(QStringLiteral("https://console.office.example:8444/leaves?user=%1&status=pending#pending-%2")
                             .arg(e.id)
                             .arg(leave)),
        qPrintable(m->body));
    QTRY_VERIFY_WITH_TIMEOUT(o.queue().front().sentAt.has_value(), kDeadlineMs);
    QCOMPARE(o.queue().size(), size_t(1));
    QCOMPARE(o.queue().front().attempts, 1);
}

void TstServerMail::theEmployeeIsToldOfTheDecision_data()
{
    QTest::addColumn<QString>("decision");
    QTest::addColumn<bool>("mailOn");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("said");
    QTest::newRow("approved") << "approve" << true
                              << "Your leave request was approved: Advance leave 2024-05-06 to 2024-05-07"
                              << "was approved by approver@office.example.";
    QTest::newRow("declined with a note")
        << "decline" << true << "Your leave request was declined: Advance leave 2024-05-06 to 2024-05-07"
        << "Their note: Not that week, Zoë <sorry>";
    QTest::newRow("the employee's mail switched off") << "decline" << false << ""
                                                      << "";
    QTest::newRow("approved, then undone") << "approve-undo" << true << ""
                                           << "";
}

void TstServerMail::theEmployeeIsToldOfTheDecision()
{
    QFETCH(QString, decision);
    QFETCH(bool, mailOn);
    QFETCH(QString, subject);
    QFETCH(QString, said);
    MailServer smtp(freePort());
    QVERIFY(smtp.ready());
    Office o(smtp.port());
    const auto e = o.employee("Sana Iqbal", o.staff["approver"]);
    o.h.store().setMailDecisions(e.id, mailOn);
    const auto leave = o.request(e, "Trip");
    QVERIFY(smtp.nextMessage().has_value()); // the approver's
    auto approver = o.as("approver");
    const auto csrf = approver->get("/leaves").csrf();
    const auto action = decision.section('-', 0, 0);
    const auto done = approver->post(
        "/leaves/" + action,
        {{"csrf", csrf}, {"leave", QString::number(leave)}, {"note", "Not that week, Zoë <sorry>"}});
    QCOMPARE(done.status, 303);
    // Sent twice, told once.
    approver->post("/leaves/" + action, {{"csrf", csrf}, {"leave", QString::number(leave)}, {"note", "again"}});
    if (decision == "approve-undo") {
        // Within the seconds an approval may be undone nothing goes; undone, nothing will.
        QCOMPARE(o.h.service().mailer()->deliverDue(), size_t(0));
        QCOMPARE(approver->post("/leaves/undo", {{"csrf", csrf}, {QStringLiteral("leave.%1").arg(leave), "1"}}).status,
                 303);
        QCOMPARE(o.queue().size(), size_t(1));
        return;
    }
    if (!mailOn) {
        QCOMPARE(o.queue().size(), size_t(1));
        return;
    }
    // An approval is held for the seconds in which it may be undone.
    o.h.setNow(o.h.now() + console::kApprovalUndoWindow);
    o.h.service().mailer()->wake();
    const auto m = smtp.nextMessage();
    QVERIFY(m.has_value());
    QCOMPARE(m->to, QStringList{QString::fromStdString(o.h.store().employee(e.id)->email)});
    QCOMPARE(decodedWords(m->header("Subject")), subject);
    QVERIFY2(m->body.contains(said), qPrintable(m->body));
    QCOMPARE(o.queue().size(), size_t(2));
}

void TstServerMail::aMailServerThatFailsDelaysMailAndLosesNone_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("givenUp");
    QTest::addColumn<QString>("error");
    QTest::newRow("refuses with 451, then accepts") << "refuses" << false << "451";
    QTest::newRow("is down, then up") << "down" << false << "onnect";
    QTest::newRow("refuses the password") << "password" << false << "535";
    QTest::newRow("has no such mailbox") << "mailbox" << true << "550";
}

void TstServerMail::aMailServerThatFailsDelaysMailAndLosesNone()
{
    QFETCH(QString, failure);
    QFETCH(bool, givenUp);
    QFETCH(QString, error);
    const int port = freePort();
    std::unique_ptr<MailServer> smtp;
    if (failure == "refuses")
        smtp = std::make_unique<MailServer>(port, QStringList{"--refuse", "1"});
    else if (failure == "mailbox")
        smtp = std::make_unique<MailServer>(port, QStringList{"--reject", "approver@office.example"});
    else if (failure == "password")
        smtp = std::make_unique<MailServer>(port);
    QVERIFY(!smtp || smtp->ready());
    Office o(port, [&](mail::MailSettings &m) {
        if (failure == "password")
            m.smtp.password = "wrong " + kMailPassword;
    });
    const auto e = o.employee("Sana Iqbal", o.staff["approver"]);
    o.request(e, "Trip");
    if (failure == "refuses")
        QVERIFY(smtp->next("refused 1").has_value());
    // The first attempt's outcome is written.
    QTRY_VERIFY_WITH_TIMEOUT(!o.queue().empty() && !o.queue().front().lastError.empty(), kDeadlineMs);
    const auto first = o.queue().front();
    QVERIFY2(QString::fromStdString(first.lastError).contains(error), first.lastError.c_str());
    QVERIFY(!first.sentAt);
    QCOMPARE(first.failedAt.has_value(), givenUp);
    // Whatever went wrong, the password is in no error.
    QVERIFY(first.lastError.find("mail secret") == std::string::npos);
    if (givenUp || failure == "password")
        return;
    if (failure == "down") {
        smtp = std::make_unique<MailServer>(port);
        QVERIFY(smtp->ready());
    }
    // Not before its time; then once.
    QCOMPARE(o.h.service().mailer()->deliverDue(), size_t(0));
    o.h.setNow(o.h.now() + 61s);
    o.h.service().mailer()->wake();
    const auto m = smtp->nextMessage();
    QVERIFY(m.has_value());
    QCOMPARE(m->to, QStringList{"approver@office.example"});
    QTRY_VERIFY_WITH_TIMEOUT(o.queue().front().sentAt.has_value(), kDeadlineMs);
    QCOMPARE(o.queue().size(), size_t(1));
    QCOMPARE(o.queue().front().attempts, 2);
}

void TstServerMail::queuedMailGoesAfterARestart_data()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

void TstServerMail::queuedMailGoesAfterARestart()
{
    QFETCH(QString, engine);
    std::string database;
    if (engine == "postgresql") {
        std::string why;
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        database = cluster->createDatabase();
    }
    QTemporaryDir data;
    const int port = freePort();
    std::int64_t employee = 0;
    {
        Office down(port, {}, data.path(), database);
        const auto e = down.employee("Sana Iqbal", down.staff["approver"]);
        employee = e.id;
        down.request(e, "Trip");
        QTRY_VERIFY_WITH_TIMEOUT(!down.queue().empty() && !down.queue().front().lastError.empty(), kDeadlineMs);
    }
    MailServer smtp(port);
    QVERIFY(smtp.ready());
    Office again(port, {}, data.path(), database);
    QCOMPARE(again.queue().size(), size_t(1));
    again.h.setNow(again.h.now() + 61s);
    again.h.service().mailer()->wake();
    const auto m = smtp.nextMessage();
    QVERIFY(m.has_value());
    QVERIFY(m->body.contains(QStringLiteral("leaves?user=%1").arg(employee)));
    QTRY_VERIFY_WITH_TIMEOUT(again.queue().front().sentAt.has_value(), kDeadlineMs);
    QCOMPARE(again.queue().size(), size_t(1));
}

void TstServerMail::eachManagerGetsOneMorningDigest()
{
    MailServer smtp(freePort());
    QVERIFY(smtp.ready());
    Office o(smtp.port(), [](mail::MailSettings &m) { m.digestMinute = 10 * 60; });
    auto &accounts = o.h.service().console()->accounts();
    o.h.setCompanyNow("2024-05-02T08:00");
    const auto onTime = o.employee("On Time", o.staff["approver"]);
    const auto late = o.employee("Late Comer", o.staff["approver"]);
    const auto absent = o.employee("Not Here", o.staff["approver"]);
    const auto away = o.employee("On Leave", o.staff["approver"]);
    const auto gone = o.employee("Deactivated", o.staff["approver"]);
    // The viewer manages someone but switched the digest off; the admin manages nobody.
    o.employee("Viewer's", o.staff["viewer"]);
    accounts.setMailChoices(o.staff["viewer"], true, false);
    accounts.setMailChoices(o.staff["approver"], false, true);
    o.h.store().setEmployeeActive(gone.id, false, o.h.now());
    o.h.setCompanyNow("2024-05-02T08:55");
    QCOMPARE(o.h.post("/api/officeIn", {{"version", "1.0"}}, onTime.token).status, 200);
    o.h.setCompanyNow("2024-05-02T09:40");
    QCOMPARE(o.h.post("/api/officeIn", {{"version", "1.0"}}, late.token).status, 200);
    LeaveRow l;
    l.userId = away.id;
    l.type = AdvanceLeave;
    l.day = "2024-05-01";
    l.endDay = "2024-05-03";
    l.reason = "trip";
    l.createdAt = o.h.now();
    o.h.store().approveLeave(o.h.store().addLeave(l).id);
    o.request(absent, "Dentist");

    o.h.setCompanyNow("2024-05-02T09:59");
    QCOMPARE(o.h.service().mailer()->queueDigests(), size_t(0));
    o.h.setCompanyNow("2024-05-02T10:00");
    o.h.service().mailer()->wake();
    const auto m = smtp.nextMessage();
    QVERIFY(m.has_value());
    QCOMPARE(m->to, QStringList{"approver@office.example"});
    QCOMPARE(decodedWords(m->header("Subject")), "Your team on 2024-05-02: 1 late, 1 absent, 1 on leave, 1 pending");
    const auto expected = QStringList{
        "Late (1)\n- Late Comer, in at 09:40 (due 09:00)\n", "Absent (1)\n- Not Here (due 09:00)\n",
        "On leave (1)\n- On Leave: Advance leave 2024-05-01 to 2024-05-03\n",
        "Pending requests (1)\n- Not Here: Advance leave 2024-05-06 to 2024-05-07 (Dentist)\n", "(4 employees)"};
    const auto body = QString(m->body).replace("\r\n", "\n");
    for (const auto &part : expected)
        QVERIFY2(body.contains(part), qPrintable(body));
    QVERIFY(!body.contains("Deactivated"));
    // Once a day, also after another round or a restart of the sender.
    QCOMPARE(o.h.service().mailer()->queueDigests(), size_t(0));
    mail::Mailer other(o.h.store(), o.h.service().mailer()->settings(), [&] { return o.h.now(); });
    QCOMPARE(other.queueDigests(), size_t(0));
    std::vector<std::string> digests;
    for (const auto &q : o.queue())
        if (q.subject.starts_with("Your team"))
            digests.push_back(q.recipient);
    QCOMPARE(digests, std::vector<std::string>{"approver@office.example"});
    // The next day's comes the next day; on a holiday nobody is absent.
    saveHolidays(o.h.store(), {{*parseDayText("2024-05-03"), "Bank holiday"}});
    o.h.setCompanyNow("2024-05-03T10:01");
    QCOMPARE(other.queueDigests(), size_t(1));
    const auto next = o.queue().front();
    QCOMPARE(QString::fromStdString(next.subject), "Your team on 2024-05-03: 0 late, 0 absent, 1 on leave, 1 pending");
}

QTEST_GUILESS_MAIN(TstServerMail)
#include "tst_server_mail.moc"
