/*
 * Checks the records of a signed-in session, a token with a nested user, and of a version answer
 * with a url and an active flag. Rows of JSON text pass through parse and fromJson, and the result
 * is compared as text, as JSON and after another decode. Bad input goes through failureOf, whose
 * message must start with the expected text. One session sample is shared by the round trip,
 * masking and equality tests, so a change to it affects all three.
 */
#include <QtTest>

#include <functional>
#include <unordered_set>

#include "Models/User/user.h"
#include "Models/User/user_model.h"
#include "Models/VersionModel/version_model.h"
#include "Support/errors.h"
#include "support/decode_helpers.h"

namespace {

// Used both as input and as the exact output expected from toJson, so it must keep the encoder's
// member order and have no spaces. The equality rows also repeat its values by hand and have to
// change along with it.
const QByteArray kSession =
    R"({"token":"12|secretBearer","user":{"id":7,"email":"ali@example.com","name":"Ali","father":"Ahmed"}})";

} // namespace

class TestSessionRecords : public QObject {
    Q_OBJECT

private slots:
    void decodesAndEncodesUser_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QString>("text");

        QTest::newRow("all members") << QByteArray(R"({"id":7,"email":"a@b.c","name":"Ali","father":"Ahmed"})")
                                     << QByteArray(R"({"id":7,"email":"a@b.c","name":"Ali","father":"Ahmed"})")
                                     << "User(id: 7, email: a@b.c, name: Ali, father: Ahmed)";
        QTest::newRow("names null") << QByteArray(R"({"id":7,"email":"a@b.c","name":null,"father":null})")
                                    << QByteArray(R"({"id":7,"email":"a@b.c","name":null,"father":null})")
                                    << "User(id: 7, email: a@b.c, name: null, father: null)";
        // An absent name is the same as a null one and is written back as null. The input has
        // email before id, but the output order is fixed by the encoder.
        QTest::newRow("names absent") << QByteArray(R"({"email":"a@b.c","id":7})")
                                      << QByteArray(R"({"id":7,"email":"a@b.c","name":null,"father":null})")
                                      << "User(id: 7, email: a@b.c, name: null, father: null)";
        // The id keeps the kind of number it came in as, so 7.0 isn't shortened to 7 in the JSON
        // or in the text.
        QTest::newRow("real id stays real") << QByteArray(R"({"id":7.0,"email":"a@b.c"})")
                                            << QByteArray(R"({"id":7.0,"email":"a@b.c","name":null,"father":null})")
                                            << "User(id: 7.0, email: a@b.c, name: null, father: null)";
        // Members the record doesn't know are dropped whatever their kind, here a string and an
        // object, and don't make the decode fail.
        QTest::newRow("extra members dropped")
            << QByteArray(R"({"id":7,"email":"a@b.c","phone":"0300","role":{"x":1},"name":"Ali"})")
            << QByteArray(R"({"id":7,"email":"a@b.c","name":"Ali","father":null})")
            << "User(id: 7, email: a@b.c, name: Ali, father: null)";
    }
    void decodesAndEncodesUser()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, encoded);
        QFETCH(QString, text);
        const User u = User::fromJson(parse(input));
        QCOMPARE(q(u.toJson().dump()), QString::fromUtf8(encoded));
        QCOMPARE(q(u.toString()), text);
        // What was written must decode to an equal user, including the nulls that stand in for
        // absent names.
        QCOMPARE(User::fromJson(u.toJson()), u);
    }

    void sessionRoundTripsWithNestedUser()
    {
        const UserModel m = UserModel::fromJson(parse(kSession));
        QCOMPARE(q(m.token), QStringLiteral("12|secretBearer"));
        QCOMPARE(q(m.user.email), QStringLiteral("ali@example.com"));
        QCOMPARE(q(m.toJson().dump()), QString::fromUtf8(kSession));
        // Goes through text and back, not just through the Json value in memory, so the written
        // form itself has to be readable.
        QCOMPARE(UserModel::fromJson(Json::parse(m.toJson().dump())), m);
    }

    // The session's text goes to logs: the bearer token never appears in it.
    void sessionTextMasksTheToken()
    {
        const UserModel m = UserModel::fromJson(parse(kSession));
        QCOMPARE(q(m.toString()),
                 QStringLiteral("UserModel(token: ****, user: User(id: 7, email: ali@example.com, name: Ali, "
                                "father: Ahmed))"));
        // Guards the rule apart from the exact format above: if that expected string is ever
        // edited to match new output, a token in the text still fails here.
        QVERIFY(!q(m.toString()).contains(QStringLiteral("secretBearer")));
    }

    void rejectsBadMembers_data()
    {
        // Chooses the decoder, so that user and session failures can share one table.
        QTest::addColumn<bool>("session"); // decode as UserModel, else as User
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure"); // start of the failure text

        QTest::newRow("no email") << false << QByteArray(R"({"id":7})")
                                  << R"(TypeError: User: member "email" is missing or null)";
        QTest::newRow("email null") << false << QByteArray(R"({"id":7,"email":null})")
                                    << R"(TypeError: User: member "email" is missing or null)";
        QTest::newRow("email a number") << false << QByteArray(R"({"id":7,"email":5})")
                                        << R"(TypeError: User: member "email" must be a string)";
        QTest::newRow("no id") << false << QByteArray(R"({"email":"a@b.c"})")
                               << R"(TypeError: User: member "id" is missing or null)";
        QTest::newRow("id as text") << false << QByteArray(R"({"id":"7","email":"a@b.c"})")
                                    << R"(TypeError: User: member "id" must be a number)";
        // A boolean isn't taken as 0 or 1 for the id.
        QTest::newRow("id a boolean") << false << QByteArray(R"({"id":true,"email":"a@b.c"})")
                                      << R"(TypeError: User: member "id" must be a number)";
        // The message says "string or null" because name is optional; for email, which is
        // required, it says "string" alone.
        QTest::newRow("name a number") << false << QByteArray(R"({"id":7,"email":"a@b.c","name":1})")
                                       << R"(TypeError: User: member "name" must be a string or null)";
        // The array holds suitable values in the right order, but members are found by name, so
        // anything other than an object is refused at once.
        QTest::newRow("user not an object")
            << false << QByteArray(R"([7,"a@b.c"])") << "TypeError: User: expected a JSON object";
        QTest::newRow("session without token") << true << QByteArray(R"({"user":{"id":7,"email":"a@b.c"}})")
                                               << R"(TypeError: UserModel: member "token" is missing or null)";
        // A null in a required member gives the same message as leaving the member out.
        QTest::newRow("token null") << true << QByteArray(R"({"token":null,"user":{"id":7,"email":"a@b.c"}})")
                                    << R"(TypeError: UserModel: member "token" is missing or null)";
        QTest::newRow("token a number") << true << QByteArray(R"({"token":12,"user":{"id":7,"email":"a@b.c"}})")
                                        << R"(TypeError: UserModel: member "token" must be a string)";
        QTest::newRow("session without user")
            << true << QByteArray(R"({"token":"t"})") << R"(TypeError: UserModel: member "user" is missing or null)";
        // The user's own message is placed after the path of the session member that held it.
        // TypeError appears once, at the front, and isn't repeated for the inner record.
        QTest::newRow("user as text") << true << QByteArray(R"({"token":"t","user":"ali"})")
                                      << R"(TypeError: UserModel: member "user": User: expected a JSON object)";
        // The path leads through both records, from user to email. The expected text stops there
        // and leaves the reason open.
        QTest::newRow("nested user fails") << true << QByteArray(R"({"token":"t","user":{"id":7}})")
                                           << R"(TypeError: UserModel: member "user": User: member "email")";
    }
    void rejectsBadMembers()
    {
        QFETCH(bool, session);
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        const Json j = parse(input);
        // Both decoders are wrapped in the same way, so a row that decodes by mistake gives "none"
        // and fails the prefix check with that text shown.
        const QString got = session ? failureOf([&] { UserModel::fromJson(j); })
                                    : failureOf([&] { User::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
    }

    void equalityAndHash_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same token, equal user") << kSession << kSession << true;
        // The expires member isn't kept in the record, so it can't make two sessions differ.
        QTest::newRow("extra member ignored")
            << kSession
            << QByteArray(
                   R"({"token":"12|secretBearer","expires":3,"user":{"id":7,"email":"ali@example.com","name":"Ali","father":"Ahmed"}})")
            << true;
        // Number equality by value carries through two levels, from the id to the user and from
        // the user to the session.
        QTest::newRow("id 7 and 7.0")
            << kSession
            << QByteArray(
                   R"({"token":"12|secretBearer","user":{"id":7.0,"email":"ali@example.com","name":"Ali","father":"Ahmed"}})")
            << true;
        QTest::newRow("father differs")
            << kSession
            << QByteArray(
                   R"({"token":"12|secretBearer","user":{"id":7,"email":"ali@example.com","name":"Ali","father":"Omar"}})")
            << false;
        // An absent father becomes null, which differs from a father that has a name.
        QTest::newRow("father none")
            << kSession
            << QByteArray(R"({"token":"12|secretBearer","user":{"id":7,"email":"ali@example.com","name":"Ali"}})")
            << false;
        // The user is the same as in the sample, so the token alone makes the difference.
        QTest::newRow("token differs")
            << kSession
            << QByteArray(
                   R"({"token":"13|other","user":{"id":7,"email":"ali@example.com","name":"Ali","father":"Ahmed"}})")
            << false;
    }
    void equalityAndHash()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        const UserModel x = UserModel::fromJson(parse(a));
        const UserModel y = UserModel::fromJson(parse(b));
        QCOMPARE(x == y, equal);
        // Works because an unequal row changes either the token or the user, not both. For "token
        // differs" the right side is true, so the users must match; for "father differs" it is
        // false, so they must not. A row that changed both would fail here.
        QCOMPARE(x.user == y.user, equal || x.token != y.token);
        const std::unordered_set<UserModel> set{x, y};
        // An equal pair collapses into one entry, which needs the hash and the equality to agree;
        // a differing pair stays as two.
        QCOMPARE(set.size(), std::size_t(equal ? 1 : 2));
        if (equal)
            QCOMPARE(std::hash<UserModel>{}(x), std::hash<UserModel>{}(y));
    }

    void versionModel_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        // The url is plain text to the record: it has no scheme and comes back unchanged. The os
        // member is dropped.
        QTest::newRow("url and active") << QByteArray(
            R"({"url":"downloads.example.com/Presentia.dmg","active":true,"os":2})")
                                        << "VersionModel(url: downloads.example.com/Presentia.dmg, active: true)"
                                        << QByteArray(R"({"url":"downloads.example.com/Presentia.dmg","active":true})");
        QTest::newRow("url null") << QByteArray(R"({"url":null,"active":true})")
                                  << "VersionModel(url: null, active: true)"
                                  << QByteArray(R"({"url":null,"active":true})");
        // A missing url is read as null and written out as such, so the encoded form has both
        // members even when the input had one.
        QTest::newRow("url absent, inactive")
            << QByteArray(R"({"active":false})") << "VersionModel(url: null, active: false)"
            << QByteArray(R"({"url":null,"active":false})");
    }
    void versionModel()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        const VersionModel v = VersionModel::fromJson(parse(input));
        QCOMPARE(q(v.toString()), text);
        QCOMPARE(q(v.toJson().dump()), QString::fromUtf8(encoded));
        // Decodes the output again, which also shows that the null written for an absent url is
        // accepted as input.
        QCOMPARE(VersionModel::fromJson(v.toJson()), v);
        // Compares the hashes of two separately decoded values, so the hash has to come from the
        // contents and not from where the object lies.
        QCOMPARE(std::hash<VersionModel>{}(VersionModel::fromJson(v.toJson())), std::hash<VersionModel>{}(v));
    }

    void versionModelRejects_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure");
        QTest::newRow("active missing") << QByteArray(R"({"url":"u"})")
                                        << R"(TypeError: VersionModel: member "active" is missing or null)";
        // The flag isn't converted from other kinds: the text "true" and, in the next row, the
        // number 1 are both refused, and leaving it out doesn't mean false.
        QTest::newRow("active as text") << QByteArray(R"({"url":"u","active":"true"})")
                                        << R"(TypeError: VersionModel: member "active" must be a boolean)";
        QTest::newRow("active as 1") << QByteArray(R"({"active":1})")
                                     << R"(TypeError: VersionModel: member "active" must be a boolean)";
        // The url may be null or absent, but if present with another kind of value it is refused
        // and not treated as missing.
        QTest::newRow("url a number") << QByteArray(R"({"url":5,"active":true})")
                                      << R"(TypeError: VersionModel: member "url" must be a string or null)";
    }
    void versionModelRejects()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        const Json j = parse(input);
        const QString got = failureOf([&] { VersionModel::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
    }

    // Changes one field at a time, so a comparison that skipped either the flag or the url would
    // fail. The last case sets an empty url against a filled one.
    void versionEquality()
    {
        const VersionModel a{"u", true};
        QVERIFY(a == (VersionModel{"u", true}));
        QVERIFY(a != (VersionModel{"u", false}));
        QVERIFY(a != (VersionModel{std::nullopt, true}));
    }
};

// Supplies main without an application object, as the tests use neither an event loop nor a
// window.
QTEST_APPLESS_MAIN(TestSessionRecords)
#include "tst_session_records.moc"
