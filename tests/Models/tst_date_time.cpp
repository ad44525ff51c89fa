/*
 * Checks the date-time value, its JSON converter and the replaceable clock. A value is an instant
 * in microseconds plus a marking as UTC or local; the marking decides which calendar fields and
 * which text it shows and takes part in equality, while order goes by the instant. Most cases
 * parse a text and compare it with fixed output. Results for local values depend on the process
 * time zone, so initTestCase sets it and cleanup restores both the zone and the real clock after
 * each test or row.
 */
#include <QtTest>

#include <ctime>
#include <unordered_set>

#include "Models/date_time.h"
#include "Support/clock.h"
#include "Support/errors.h"

namespace {

// Local time is UTC+5 throughout, with no summer time, unless a test says otherwise.
constexpr const char *kZone = "PKT-5";

// Changes the zone of the whole process, so local values made earlier show other fields from then
// on. tzset has to follow qputenv, because it is what makes the C library read the new TZ.
void setZone(const char *tz)
{
    qputenv("TZ", tz);
    tzset();
}

QString q(const std::string &s) { return QString::fromStdString(s); }

// Parses a text that names its zone, so the instant does not depend on TZ. The assertion catches a
// text without one, which would be read as local; it is active in debug builds.
DateTime utcAt(const char *iso)
{
    const DateTime d = DateTime::parse(iso);
    Q_ASSERT(d.isUtc());
    return d;
}

} // namespace

class TestDateTime : public QObject {
    Q_OBJECT

private slots:
    // cleanup runs just after a test, so the zone has to be set once here for the first one.
    void initTestCase() { setZone(kZone); }
    void cleanup()
    {
        setZone(kZone);
        Clock::setNowForTesting(std::nullopt);
    }

    // A text with Z or an offset gives a value marked as UTC, and the offset itself is not kept. A
    // text with neither is local.
    void parsesIsoTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("iso");     // in the value's own zone
        QTest::addColumn<QString>("instant"); // the same instant written in UTC

        QTest::newRow("utc with zero micros") << "2024-05-02T04:10:00.000000Z" << true << "2024-05-02T04:10:00.000Z"
                                              << "2024-05-02T04:10:00.000Z";
        // Local midnight is five hours ahead of UTC, so the instant falls on 19:00Z of the day
        // before.
        QTest::newRow("date alone is local midnight") << "2024-05-01" << false << "2024-05-01T00:00:00.000"
                                                      << "2024-04-30T19:00:00.000Z";
        QTest::newRow("blank separator, micros")
            << "2024-05-01 09:30:00.123456" << false << "2024-05-01T09:30:00.123456"
            << "2024-05-01T04:30:00.123456Z";
        QTest::newRow("no seconds") << "2024-05-01T09:30" << false << "2024-05-01T09:30:00.000"
                                    << "2024-05-01T04:30:00.000Z";
        QTest::newRow("positive offset") << "2024-05-01T09:30:00+05:00" << true << "2024-05-01T04:30:00.000Z"
                                         << "2024-05-01T04:30:00.000Z";
        // A negative offset is added to reach UTC: 01:30 plus 2:30 is 04:00Z. The offset may be
        // written without a colon.
        QTest::newRow("negative compact offset") << "2024-05-01T01:30:00-0230" << true << "2024-05-01T04:00:00.000Z"
                                                 << "2024-05-01T04:00:00.000Z";
        QTest::newRow("offset crosses the day") << "2024-05-01T02:00:00+05:00" << true << "2024-04-30T21:00:00.000Z"
                                                << "2024-04-30T21:00:00.000Z";
        // The seventh digit is cut and not rounded: .1234567 becomes .123456.
        QTest::newRow("fraction beyond micros is cut")
            << "2024-05-01T09:30:00.1234567Z" << true << "2024-05-01T09:30:00.123456Z"
            << "2024-05-01T09:30:00.123456Z";
        // One digit counts as tenths, so ,5 is 500 milliseconds. A comma and a small z are read
        // but not written back.
        QTest::newRow("short fraction, comma") << "2024-05-01T09:30:00,5z" << true << "2024-05-01T09:30:00.500Z"
                                               << "2024-05-01T09:30:00.500Z";
        QTest::newRow("compact form") << "20240501T093000Z" << true << "2024-05-01T09:30:00.000Z"
                                      << "2024-05-01T09:30:00.000Z";
        QTest::newRow("leap day") << "2024-02-29T23:59:59.999999Z" << true << "2024-02-29T23:59:59.999999Z"
                                  << "2024-02-29T23:59:59.999999Z";
        QTest::newRow("before the epoch") << "1969-12-31T23:59:59.999Z" << true << "1969-12-31T23:59:59.999Z"
                                          << "1969-12-31T23:59:59.999Z";
        // Years beyond four digits are read and written with a sign and six digits.
        QTest::newRow("six-digit year") << "+012345-01-01T00:00:00Z" << true << "+012345-01-01T00:00:00.000Z"
                                        << "+012345-01-01T00:00:00.000Z";
        // This lies 100,000,000 days after the epoch, or 8.64e18 microseconds, which still fits
        // below the 64-bit limit of about 9.22e18.
        QTest::newRow("last readable instant") << "+275760-09-13T00:00:00Z" << true << "+275760-09-13T00:00:00.000Z"
                                               << "+275760-09-13T00:00:00.000Z";
        QTest::newRow("first readable instant") << "-271821-04-20T00:00:00Z" << true << "-271821-04-20T00:00:00.000Z"
                                                << "-271821-04-20T00:00:00.000Z";
    }
    void parsesIsoTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, utc);
        QFETCH(QString, iso);
        QFETCH(QString, instant);
        const DateTime d = DateTime::parse(text.toStdString());
        QCOMPARE(d.isUtc(), utc);
        QCOMPARE(q(d.toIso8601()), iso);
        // toUtc changes the marking and keeps the instant, so local and zoned texts can be checked
        // against the same kind of value.
        QCOMPARE(q(d.toUtc().toIso8601()), instant);
    }

    void rejectsMalformedTexts_data()
    {
        QTest::addColumn<QString>("text");
        // Fields are checked and not rolled over: February 30, hour 24 and second 60 are errors
        // here, although the field factories accept such values. Blanks around the text, a zone
        // after a bare date and a half-compact date are refused as well.
        for (const char *t :
             {"", "2024", "2024-5-01", "2024-05-1", "2024-13-01", "2024-00-10", "2024-02-30", "2023-02-29",
              "2024-05-01T", "2024-05-01T9:30", "2024-05-01T24:00", "2024-05-01T09:60", "2024-05-01T09:30:60",
              "2024-05-01T09:30:00.", "2024-05-01T09:30:00Zjunk", "2024-05-01T09:30:00+5", "2024-05-01T09:30:00+24:00",
              "2024-05-01X09:30", " 2024-05-01", "2024-05-01 ", "2024-05-01Z", "2024/05/01", "2024-0501", "yesterday",
              // Outside 100,000,000 days of the epoch: once overflowed 64-bit microseconds.
              "+275760-09-13T00:00:00.000001Z", "-271821-04-19T23:59:59Z", "+275761-01-01", "+999999-12-31T23:59:59Z",
              "-999999-01-01", "9999991231T235959Z"})
            QTest::newRow(*t ? t : "empty") << QString::fromLatin1(t);
    }
    void rejectsMalformedTexts()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, DateTime::parse(text.toStdString()));
    }

    // The service's texts are read five hours later, keep their marking and micros, and
    // are written back without taking the hours off.
    void converterAddsFiveHours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("written");

        QTest::newRow("office-in") << "2024-05-02T04:10:00.000000Z" << true << 2 << 9 << "2024-05-02T09:10:00.000Z";
        QTest::newRow("created late evening") << "2024-05-01T20:30:00Z" << true << 2 << 1 << "2024-05-02T01:30:00.000Z";
        // The five hours are also added to a text without a zone, so this is a plain shift and no
        // change of zone: 22:00 becomes 03:00 on the next day and stays local.
        QTest::newRow("local text") << "2024-05-01 22:00:00" << false << 2 << 3 << "2024-05-02T03:00:00.000";
        QTest::newRow("micros kept") << "2024-05-01T00:00:00.000123Z" << true << 1 << 5
                                     << "2024-05-01T05:00:00.000123Z";
    }
    void converterAddsFiveHours()
    {
        QFETCH(QString, text);
        QFETCH(bool, utc);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(QString, written);
        const DateTime d = DateTimeConverter::fromJson(Json(text.toStdString()));
        QCOMPARE(d.isUtc(), utc);
        QCOMPARE(d.day(), day);
        QCOMPARE(d.hour(), hour);
        // The written text shows the shifted hour, so reading it again would add another five.
        QCOMPARE(DateTimeConverter::toJson(d), Json(written.toStdString()));
    }

    // The flag tells the two errors apart: a value that is not a string, null included, gives
    // TypeError, and a string that does not parse gives FormatError. The last row fails on its
    // offset of 25 hours.
    void converterRejects_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("formatError");
        QTest::newRow("number") << QByteArray("1714536600") << false;
        QTest::newRow("boolean") << QByteArray("true") << false;
        QTest::newRow("object") << QByteArray("{\"date\":\"2024-05-01\"}") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("bad text") << QByteArray("\"2024-05-01T09:30:00+25:00\"") << true;
    }
    void converterRejects()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, formatError);
        const Json v = Json::parse(json.toStdString());
        if (formatError)
            QVERIFY_THROWS_EXCEPTION(FormatError, DateTimeConverter::fromJson(v));
        else
            QVERIFY_THROWS_EXCEPTION(TypeError, DateTimeConverter::fromJson(v));
    }

    // Three fraction digits are always written, and six when the microseconds below the
    // millisecond are not zero. A UTC value ends in Z and a local one has no suffix.
    void textFormsOfUtcAndLocal_data()
    {
        QTest::addColumn<QString>("instant");
        QTest::addColumn<bool>("asLocal");
        QTest::addColumn<QString>("text");
        QTest::newRow("utc, millis only") << "2024-05-01T04:30:00.120Z" << false << "2024-05-01 04:30:00.120Z";
        QTest::newRow("utc, micros") << "2024-05-01T04:30:00.000001Z" << false << "2024-05-01 04:30:00.000001Z";
        QTest::newRow("local, micros") << "2024-05-01T04:30:00.123456Z" << true << "2024-05-01 09:30:00.123456";
        QTest::newRow("local, next day") << "2024-05-01T19:00:00Z" << true << "2024-05-02 00:00:00.000";
    }
    void textFormsOfUtcAndLocal()
    {
        QFETCH(QString, instant);
        QFETCH(bool, asLocal);
        QFETCH(QString, text);
        DateTime d = utcAt(instant.toLatin1().constData());
        if (asLocal)
            d = d.toLocal();
        QCOMPARE(q(d.toString()), text);
        // The two forms differ in one character. A date with a four-digit year takes ten
        // characters, so index 10 is the blank to be replaced by T. The QString copy leaves the
        // fetched text unchanged.
        QCOMPARE(q(d.toIso8601()), QString(text).replace(10, 1, u'T'));
    }

    void calendarFields_data()
    {
        QTest::addColumn<QString>("instant");
        QTest::addColumn<bool>("asLocal");
        QTest::addColumn<QList<int>>("fields"); // y, m, d, h, min, s, ms, us, weekday
        QTest::newRow("utc wednesday") << "2024-05-01T04:30:15.123456Z" << false
                                       << QList<int>{2024, 5, 1, 4, 30, 15, 123, 456, 3};
        QTest::newRow("local same instant")
            << "2024-05-01T04:30:15.123456Z" << true << QList<int>{2024, 5, 1, 9, 30, 15, 123, 456, 3};
        // 19:00Z on Sunday, December 31 is local midnight on Monday, January 1, so year, month,
        // day and weekday all change with the marking. Weekdays run from 1 for Monday to 7 for
        // Sunday, as the next row shows.
        QTest::newRow("local sunday, year end")
            << "2023-12-31T19:00:00Z" << true << QList<int>{2024, 1, 1, 0, 0, 0, 0, 0, 1};
        QTest::newRow("utc sunday") << "2023-12-31T19:00:00Z" << false << QList<int>{2023, 12, 31, 19, 0, 0, 0, 0, 7};
        // This instant is -1 microsecond. Splitting it has to round down; rounding toward zero
        // would put it on January 1, 1970 or give negative fields.
        QTest::newRow("before the epoch")
            << "1969-12-31T23:59:59.999999Z" << false << QList<int>{1969, 12, 31, 23, 59, 59, 999, 999, 3};
    }
    void calendarFields()
    {
        QFETCH(QString, instant);
        QFETCH(bool, asLocal);
        QFETCH(QList<int>, fields);
        DateTime d = utcAt(instant.toLatin1().constData());
        if (asLocal)
            d = d.toLocal();
        // The order must match the comment on the fields column, since the lists are compared
        // place by place.
        const QList<int> got{d.year(),   d.month(),       d.day(),         d.hour(),   d.minute(),
                             d.second(), d.millisecond(), d.microsecond(), d.weekday()};
        QCOMPARE(got, fields);
    }

    // Noon is 17:00Z in January, five hours behind UTC, and 16:00Z in July, four hours behind. A
    // single fixed offset could not satisfy both rows.
    void summerTimeFollowsTheZoneRules_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("instant");
        QTest::newRow("winter") << "2024-01-10T12:00:00"
                                << "2024-01-10T17:00:00.000Z";
        QTest::newRow("summer") << "2024-07-10T12:00:00"
                                << "2024-07-10T16:00:00.000Z";
    }
    void summerTimeFollowsTheZoneRules()
    {
        QFETCH(QString, local);
        QFETCH(QString, instant);
        // Must come before parsing, which turns the local text into an instant by the current
        // zone. The rules start summer time on the second Sunday in March and end it on the first
        // in November; cleanup puts the usual zone back.
        setZone("EST5EDT,M3.2.0,M11.1.0");
        const DateTime d = DateTime::parse(local.toStdString());
        QCOMPARE(q(d.toUtc().toIso8601()), instant);
        // Reading the fields back has to use the same offset as parsing did, or the hour would
        // move.
        QCOMPARE(q(d.toIso8601()), local + ".000");
    }

    void fieldFactoriesRollOver()
    {
        // The factories carry fields that are out of range: month 13 is January of the next year,
        // day 0 of March is February 29 in a leap year, and hour 24 is midnight of the next day.
        QCOMPARE(DateTime::utc(2024, 13, 1), utcAt("2025-01-01T00:00:00Z"));
        QCOMPARE(DateTime::utc(2024, 3, 0, 23, 59, 59, 999999), utcAt("2024-02-29T23:59:59.999999Z"));
        QCOMPARE(DateTime::local(2024, 5, 1, 9, 30), DateTime::parse("2024-05-01T09:30:00"));
        QCOMPARE(DateTime::local(2024, 5, 1, 24), DateTime::parse("2024-05-02"));
    }

    void isSameDayUsesOwnCalendar_data()
    {
        QTest::addColumn<QString>("instant");
        QTest::addColumn<bool>("asLocal");
        QTest::addColumn<bool>("sameDayAsLocalMay1");
        QTest::newRow("local last micro of the day") << "2024-05-01T18:59:59.999999Z" << true << true;
        QTest::newRow("local midnight") << "2024-05-01T19:00:00Z" << true << false;
        // The same instant as in the row above, but by its own UTC date it is still May 1, while
        // its local date is already May 2.
        QTest::newRow("utc keeps its own date") << "2024-05-01T19:00:00Z" << false << true;
        // The day of the month matches in this row and the next, so month and year must be
        // compared as well.
        QTest::newRow("same day, other month") << "2024-06-01T06:00:00Z" << true << false;
        QTest::newRow("same day, other year") << "2023-05-01T06:00:00Z" << true << false;
    }
    void isSameDayUsesOwnCalendar()
    {
        QFETCH(QString, instant);
        QFETCH(bool, asLocal);
        QFETCH(bool, sameDayAsLocalMay1);
        DateTime d = utcAt(instant.toLatin1().constData());
        if (asLocal)
            d = d.toLocal();
        // The reference is local noon on May 1, far from midnight on either side, so the result
        // depends on the date of d.
        QCOMPARE(d.isSameDay(DateTime::local(2024, 5, 1, 12)), sameDayAsLocalMay1);
    }

    void equalityNeedsInstantAndMarking()
    {
        const DateTime u = utcAt("2024-05-01T04:30:00Z");
        const DateTime l = DateTime::parse("2024-05-01 09:30:00");
        // 04:30Z and local 09:30 are the same instant; the marking alone makes them unequal below.
        QCOMPARE(u.microsSinceEpoch(), l.microsSinceEpoch());
        QVERIFY(u != l);
        QVERIFY(u == l.toUtc());
        QVERIFY(u.addMicros(1) > u);
        QVERIFY(u.addSeconds(-1) < l);

        std::unordered_set<DateTime> set{u, l, l.toUtc(), u.toLocal(), u.addMicros(1)};
        // l.toUtc() equals u and u.toLocal() equals l, so the five values leave three: u, l and
        // the one a microsecond later.
        QCOMPARE(set.size(), std::size_t(3));
        QCOMPARE(std::hash<DateTime>{}(u), std::hash<DateTime>{}(l.toUtc()));
    }

    void qdatetimeRoundTrip()
    {
        const DateTime u = utcAt("2024-05-01T04:30:00.123Z");
        const QDateTime qu = u.toQDateTime();
        QCOMPARE(qu.timeSpec(), Qt::UTC);
        // QDateTime counts milliseconds, so the microseconds are divided by 1000; .123 loses
        // nothing.
        QCOMPARE(qu.toMSecsSinceEpoch(), u.microsSinceEpoch() / 1000);
        QCOMPARE(DateTime::fromQDateTime(qu), u);

        const DateTime l = u.addMicros(456).toLocal();
        const QDateTime ql = l.toQDateTime();
        QCOMPARE(ql.timeSpec(), Qt::LocalTime);
        // The value is .123456 here, and QTime can hold just the 123.
        QCOMPARE(ql.time(), QTime(9, 30, 0, 123));
        QCOMPARE(DateTime::fromQDateTime(ql), u.toLocal()); // micros beyond the millisecond are dropped
    }

    void clockSeamFixesAndAdvances()
    {
        // The clock is given a UTC value but hands out local ones: 18:59:59Z comes back as
        // 23:59:59.
        Clock::setNowForTesting(utcAt("2024-05-01T18:59:59Z"));
        const DateTime first = Clock::now();
        QVERIFY(!first.isUtc());
        QCOMPARE(q(first.toString()), QStringLiteral("2024-05-01 23:59:59.000"));
        QCOMPARE(Clock::now(), first); // does not move by itself

        // The step is in microseconds, so 1000000 is one second and carries the clock over local
        // midnight.
        Clock::advanceForTesting(1000000);
        QCOMPARE(q(Clock::now().toString()), QStringLiteral("2024-05-02 00:00:00.000"));
        QVERIFY(!Clock::now().isSameDay(first));
    }

    void clockSeamReleasesToRealTime()
    {
        // Fixing the clock far in the past first makes sure that a release that did nothing would
        // be noticed.
        Clock::setNowForTesting(DateTime::utc(2000));
        Clock::setNowForTesting(std::nullopt);
        const qint64 real = QDateTime::currentMSecsSinceEpoch();
        // Both sides are in milliseconds, and a minute of slack allows for the time between the
        // two readings. A clock still fixed in 2000 would miss by years.
        QVERIFY(qAbs(Clock::now().microsSinceEpoch() / 1000 - real) < 60000);
        QVERIFY(!Clock::now().isUtc());

        // Advancing the real clock freezes it at the real now plus the step.
        Clock::advanceForTesting(qint64(3600) * 1000000);
        // 3600000 milliseconds are the hour added above. Two readings in a row are equal because
        // the clock now stands still, until cleanup releases it.
        const DateTime frozen = Clock::now();
        QVERIFY(qAbs(frozen.microsSinceEpoch() / 1000 - (real + 3600000)) < 60000);
        QCOMPARE(Clock::now(), frozen);
    }
};

QTEST_APPLESS_MAIN(TestDateTime)
#include "tst_date_time.moc"
