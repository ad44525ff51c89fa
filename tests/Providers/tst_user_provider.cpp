/*
 * Exercises a user provider, reached through a fresh container, against a temporary store that is
 * put in place before each test. A test writes something under "userData", builds a container,
 * calls getuser and then looks at the provider's optional state and at what its listeners heard.
 * Resetting the storage service after each test keeps one test's session out of the next.
 */
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "support/temp_store.h"

#include <QTest>

namespace {
// The session is kept as one JSON text, not as a map; the row "a map, not a text" below shows that
// a map is refused.
const char
    *kSession = "{\"token\":\"tok-123\",\"user\":{\"id\":7,\"email\":\"a@b.c\",\"name\":\"Ali\",\"father\":null}}";
}

class TestUserProvider : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;

private Q_SLOTS:
    void init()
    {
        // The previous test's TempStore lives until this assignment, so it outlasts the reset in
        // cleanup.
        _temp = std::make_unique<TempStore>();
        _temp->install();
    }
    void cleanup() { resetStorageServiceForTesting(); }

    void noStoredSessionMeansSignedOut()
    {
        ProviderContainer c;
        int notified = 0;
        c.userProvider().addListener([&](const auto &) { ++notified; });
        c.userProvider().getuser();
        QVERIFY(!c.userProvider().state());
        QCOMPARE(notified, 0);
    }

    void storedSessionIsRestoredAndNotified()
    {
        storageService().set("userData", kSession);
        ProviderContainer c;
        std::optional<UserModel> seen;
        c.userProvider().addListener([&](const auto &s) { seen = s; });
        c.userProvider().getuser();
        QVERIFY(c.userProvider().state());
        QCOMPARE(c.userProvider().state()->token, std::string("tok-123"));
        QVERIFY(seen);
        QCOMPARE(*seen, *c.userProvider().state());
    }

    void damagedStoredSessionMeansSignedOut_data()
    {
        QTest::addColumn<QString>("stored");
        // Each row is itself JSON, and its parsed value is what gets stored. Here the outer quotes
        // parse to the text {not json, which fails when it is read a second time as a session.
        QTest::newRow("not json") << QStringLiteral("\"{not json\"");
        QTest::newRow("missing token") << QStringLiteral("\"{\\\"user\\\":{\\\"id\\\":1,\\\"email\\\":\\\"e\\\"}}\"");
        QTest::newRow("a map, not a text") << QStringLiteral("{\"token\":\"t\"}");
        QTest::newRow("json array text") << QStringLiteral("\"[1,2]\"");
    }
    void damagedStoredSessionMeansSignedOut()
    {
        QFETCH(QString, stored);
        storageService().set("userData", Json::parse(stored.toStdString()));
        ProviderContainer c;
        // Must come before getuser: QtTest fails the test if the announced warning does not
        // arrive.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stored session cannot be read")));
        c.userProvider().getuser();
        QVERIFY(!c.userProvider().state());
    }

    void forcedSignOutKeepsTheStoredSession()
    {
        storageService().set("userData", kSession);
        ProviderContainer c;
        c.userProvider().getuser();
        // Clears the state in memory; the stored text stays, which lets the second container
        // restore it.
        c.userProvider().setState(std::nullopt);
        QVERIFY(!c.userProvider().state());
        QVERIFY(storageService().get("userData").is_string());
        ProviderContainer next; // the next start restores it
        next.userProvider().getuser();
        QVERIFY(next.userProvider().state());
    }

    void disposeDropsListeners()
    {
        ProviderContainer c;
        int notified = 0;
        c.userProvider().addListener([&](const auto &) { ++notified; });
        c.userProvider().dispose();
        storageService().set("userData", kSession);
        c.userProvider().getuser();
        // A session was there to restore, so zero calls come from dispose, not from an empty
        // store.
        QCOMPARE(notified, 0);
    }

    void containerKeepsOneHolderPerName()
    {
        ProviderContainer c;
        QCOMPARE(&c.userProvider(), &c.userProvider());
        QCOMPARE(c.indexP().state(), 0);
        QCOMPARE(c.totalHoursProvider().state(), 0.0);
        QCOMPARE(c.totalWorkedHoursProvider().state(), 0.0);
        QVERIFY(!c.versionNotifier().state());
        int seen = -1;
        c.indexP().addListener([&](int v) { seen = v; });
        c.indexP().setState(5);
        QCOMPARE(seen, 5);
    }
};

QTEST_GUILESS_MAIN(TestUserProvider)
#include "tst_user_provider.moc"
