// Two real service processes on one PostgreSQL database: the same employee's requests sent to
// both at once still obey every per-employee rule, because the database enforces them.
#include "pg_cluster.h"
#include "server_harness.h"
#include "tls.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <map>
#include <memory>
#include <thread>

using namespace presentia::server;
using presentia::server::testing::PgCluster;
using presentia::server::testing::RawTls;

namespace {

// Runs the server binary once as a command-line tool and returns its standard output. A failed
// start, a run longer than 30 seconds and a non-zero exit code all give an empty string, so
// callers test for emptiness, and a command that succeeds silently looks the same as a failure.
QString runCommand(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(PRESENTIA_SERVER_BIN), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// One request for together(), which always sends it as a form POST. The body must already be
// form-encoded, because it is sent as it stands.
struct Req {
    int port = 0;
    std::string path, body, token;
};

// What one request got back. Status stays 0 when no request could be sent, and msg and token stay
// empty unless the JSON answer holds them as strings.
struct Heard {
    int status = 0;
    std::string msg;
    std::string token;
};

} // namespace

class RacesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::string url_;
    std::vector<std::unique_ptr<QProcess>> services_;
    // Filled in step with services_: ports_[i] is the port on which services_[i] listens.
    std::vector<int> ports_;
    QString ca_;

    // Options shared by the services and the one-off commands, so that all of them work on the
    // same data directory and database.
    QStringList common() const { return {"--data", dir_.path(), "--database", QString::fromStdString(url_)}; }

    // A new employee; its unique ID.
    std::string addEmployee(const QString &email)
    {
        const auto out = runCommand(QStringList{"employee-add"} + common() + QStringList{"--email", email});
        // The ID is taken from the command's printed output. An empty result means that the
        // command failed or printed no ID.
        const auto m = QRegularExpression("unique_id=(\\S+)").match(out);
        return m.hasMatch() ? m.captured(1).toStdString() : std::string();
    }

    // Sends one form POST to each (port, body, token) at the same moment; the answers in order.
    std::vector<Heard> together(const std::vector<Req> &requests)
    {
        // Sized before any thread starts, so the vector never reallocates and each thread writes
        // only its own slot without a lock.
        std::vector<Heard> answers(requests.size());
        // Counts one arrival per request. With 8 requests, the first 7 threads block until the
        // eighth arrives, then all are released together.
        std::latch ready(std::ptrdiff_t(requests.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < requests.size(); ++i) {
            threads.emplace_back([&, i] {
                const auto &[port, path, body, token] = requests[i];
                (void)path;
                // The connection is opened before the latch, so that uneven setup times do not
                // spread the requests apart.
                RawTls tls(port, ca_);
                std::string head = "POST " + path
                                   + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                   + std::to_string(body.size()) + "\r\nConnection: close\r\n";
                // A request without a token, such as a login, goes out with no Authorization
                // header.
                if (!token.empty())
                    head += "Authorization: Bearer " + token + "\r\n";
                const auto request = QByteArray::fromStdString(head + "\r\n" + body);
                // Every thread must arrive here, even one whose connection failed; returning
                // earlier would leave the others waiting forever.
                ready.arrive_and_wait();
                if (!tls.connected() || !tls.send(request))
                    return;
                const auto a = tls.answer(20000);
                answers[i].status = a.status;
                const auto json = a.json();
                if (json.is_object() && json.contains("msg") && json["msg"].is_string())
                    answers[i].msg = json["msg"].get<std::string>();
                if (json.is_object() && json.contains("token") && json["token"].is_string())
                    answers[i].token = json["token"].get<std::string>();
            });
        }
        // Joining before the return matters because the threads hold references to answers,
        // requests and the latch.
        for (auto &t : threads)
            t.join();
        return answers;
    }

    static std::string login(const std::string &uniqueId, const std::string &laptop)
    {
        return "userKey=" + uniqueId + "&laptopID=" + laptop;
    }

private slots:
    void initTestCase()
    {
        std::string why;
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        QVERIFY(dir_.isValid());
        url_ = cluster->createDatabase();
        // The TLS files are created before the services start, and the CA certificate made here is
        // the one each client connection is given.
        QVERIFY(!runCommand({"init-tls", "--data", dir_.path()}).isEmpty());
        ca_ = QString::fromStdString(tlsFiles(dir_.path().toStdString()).caCert.string());
        for (int i = 0; i < 2; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::SeparateChannels);
            // Port 0 avoids a fixed port that might be taken; the port really used is read from
            // the service's output below.
            p->start(QStringLiteral(PRESENTIA_SERVER_BIN),
                     QStringList{"serve"} + common() + QStringList{"--port", "0", "--threads", "8"});
            QVERIFY(p->waitForStarted());
            int port = 0;
            QByteArray out;
            // Output is accumulated because the line may arrive in pieces. The loop also ends when
            // the process exits or prints nothing for 20 seconds, leaving port at 0 so that the
            // check below fails.
            while (port == 0 && p->waitForReadyRead(20000)) {
                out += p->readAllStandardOutput();
                const auto m = QRegularExpression("listening on port (\\d+)").match(QString::fromUtf8(out));
                if (m.hasMatch())
                    port = m.captured(1).toInt();
            }
            QVERIFY2(port > 0, p->readAllStandardError().constData());
            ports_.push_back(port);
            services_.push_back(std::move(p));
        }
    }

    void cleanupTestCase()
    {
        // When setup was skipped, services_ is empty and nothing is stopped.
        for (auto &p : services_) {
            p->terminate();
            p->waitForFinished(20000);
        }
    }

    // First sign-ins from two computers, one at each process: one computer is bound.
    void oneBoundComputer()
    {
        // Each round needs a new employee, since a computer bound in one round would decide the
        // next. The repeats give the two processes several chances to collide.
        for (int round = 0; round < 4; ++round) {
            const auto id = addEmployee(QStringLiteral("bind%1@example.com").arg(round));
            QVERIFY(!id.empty());
            const auto answers = together({{ports_[0], "/api/login", login(id, "laptop-a"), ""},
                                           {ports_[1], "/api/login", login(id, "laptop-b"), ""}});
            int ok = 0;
            for (const auto &a : answers) {
                if (a.status == 200)
                    ++ok;
                else
                    QCOMPARE(a.msg, std::string("This unique ID is already registered on another computer. Ask your "
                                                "administrator to release it."));
            }
            QCOMPARE(ok, 1);
        }
    }

    // Two sign-ins from the bound computer at once: one session survives, the other token is shut out.
    void oneSession()
    {
        const auto id = addEmployee(QStringLiteral("session@example.com"));
        const auto answers = together({{ports_[0], "/api/login", login(id, "laptop"), ""},
                                       {ports_[1], "/api/login", login(id, "laptop"), ""},
                                       {ports_[0], "/api/login", login(id, "laptop"), ""},
                                       {ports_[1], "/api/login", login(id, "laptop"), ""}});
        std::vector<Req> probes;
        for (const auto &a : answers) {
            // All four logins succeed, because they name the same laptop; the contest is over
            // which token stays valid.
            QCOMPARE(a.status, 200);
            probes.push_back({ports_[probes.size() % 2], "/api/user-today-short-leaves", "", a.token});
        }
        int live = 0;
        for (size_t i = 0; i < probes.size(); ++i) {
            // Each token asked at both processes: they agree.
            const auto token = probes[i].token;
            const auto both = together(
                {{ports_[0], "/api/officeOut", "version=1", token}, {ports_[1], "/api/officeOut", "version=1", token}});
            QCOMPARE(both[0].status == 401, both[1].status == 401);
            // Only 401 means that the token was refused. Another error, such as one about the
            // office-out itself, still shows a live session.
            live += both[0].status != 401 ? 1 : 0;
        }
        QCOMPARE(live, 1);
    }

    // The same employee's office-in at both processes at once: one is recorded, the rest hear
    // "Already Office In"; then one office-out closes it.
    void oneOpenOfficeIn()
    {
        const auto id = addEmployee(QStringLiteral("office@example.com"));
        const auto signedIn = together({{ports_[0], "/api/login", login(id, "laptop"), ""}});
        QCOMPARE(signedIn[0].status, 200);
        const auto token = signedIn[0].token;
        std::vector<Req> ins;
        // The requests alternate between the processes, four to each, so they compete both within
        // a process and across the two.
        for (int i = 0; i < 8; ++i)
            ins.push_back({ports_[i % 2], "/api/officeIn", "version=v1.0&time=", token});
        int recorded = 0;
        for (const auto &a : together(ins)) {
            if (a.status == 200) {
                ++recorded;
            } else {
                QCOMPARE(a.status, 422);
                QCOMPARE(a.msg, std::string("Already Office In"));
            }
        }
        QCOMPARE(recorded, 1);
        std::vector<Req> outs;
        for (int i = 0; i < 6; ++i)
            outs.push_back({ports_[i % 2], "/api/officeOut", "version=v1.0", token});
        int closed = 0;
        // Of the six office-outs, the one that finds the open record gets 200; the others are
        // merely not counted, whatever their status.
        for (const auto &a : together(outs))
            closed += a.status == 200 ? 1 : 0;
        QCOMPARE(closed, 1);
        // The stored result is checked through a separate command on the same database, not
        // through the services' answers. One record closed by the employee and none open shows
        // that the losing requests left no extra rows.
        const auto listed = runCommand(QStringList{"list", "attendance"} + common());
        QCOMPARE(listed.count("by employee"), 1);
        QCOMPARE(listed.count("open"), 0);
    }
};

QTEST_GUILESS_MAIN(RacesTest)
#include "tst_server_races.moc"
