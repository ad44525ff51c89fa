// Public holidays read from iCalendar files: what calendar programs write (folded lines, CRLF,
// dates and date-times, escapes, events of several days) and what must be refused, by line.
#include "holiday_import.h"

#include <QtTest>

using namespace presentia::server;

namespace {

QByteArray calendarOf(const QByteArray &events)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Holidays//EN\r\n" + events + "END:VCALENDAR\r\n";
}

QByteArray vevent(const QByteArray &lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

} // namespace

class TstHolidayImport : public QObject {
    Q_OBJECT

private slots:
    void readsHolidays_data();
    void readsHolidays();
    void refusesBadFiles_data();
    void refusesBadFiles();
};

void TstHolidayImport::readsHolidays_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected"); // "day name"
    QTest::addColumn<int>("repeating");
    QTest::newRow("whole-day events") << calendarOf(vevent("DTSTART;VALUE=DATE:20270101\r\nSUMMARY:New Year\r\n")
                                                    + vevent("SUMMARY:Labour Day\r\nDTSTART;VALUE=DATE:20270501\r\n"
                                                             "DTEND;VALUE=DATE:20270502\r\nUID:2@example\r\n"))
                                      << QStringList{"2027-01-01 New Year", "2027-05-01 Labour Day"} << 0;
    QTest::newRow("several days, end exclusive")
        << calendarOf(vevent("DTSTART;VALUE=DATE:20270330\r\nDTEND;VALUE=DATE:20270402\r\nSUMMARY:Eid ul-Fitr\r\n"))
        << QStringList{"2027-03-30 Eid ul-Fitr", "2027-03-31 Eid ul-Fitr", "2027-04-01 Eid ul-Fitr"} << 0;
    QTest::newRow("folded lines, escapes, LF only, lower case")
        << QByteArray("begin:vcalendar\nbegin:vevent\ndtstart;value=date:20270814\nsummary:Independence\n  Day\\, "
                      "national\\nholiday\nend:vevent\nend:vcalendar\n")
        << QStringList{"2027-08-14 Independence Day, national holiday"} << 0;
    QTest::newRow("date-times: local, and UTC as the company's day")
        << calendarOf(vevent("DTSTART;TZID=Asia/Karachi:20271225T000000\r\nSUMMARY:Quaid Day\r\n")
                      + vevent("DTSTART:20271108T200000Z\r\nSUMMARY:Iqbal Day\r\n"))
        << QStringList{"2027-12-25 Quaid Day", "2027-11-09 Iqbal Day"} << 0;
    QTest::newRow("no summary, other components skipped, byte-order mark")
        << QByteArray("\xEF\xBB\xBF")
               + calendarOf("BEGIN:VTIMEZONE\r\nTZID:Asia/Karachi\r\nEND:VTIMEZONE\r\n"
                            + vevent("DTSTART;VALUE=DATE:20270205\r\n"))
        << QStringList{"2027-02-05 Holiday"} << 0;
    QTest::newRow("a name in another script")
        << calendarOf(vevent("DTSTART;VALUE=DATE:20270323\r\nSUMMARY:یوم پاکستان\r\n"))
        << QStringList{"2027-03-23 یوم پاکستان"} << 0;
    QTest::newRow("a yearly event, taken on its own day")
        << calendarOf(vevent("DTSTART;VALUE=DATE:20270501\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Labour Day\r\n"))
        << QStringList{"2027-05-01 Labour Day"} << 1;
}

void TstHolidayImport::readsHolidays()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QFETCH(int, repeating);
    const auto read = readIcsHolidays(std::string_view(file.constData(), size_t(file.size())));
    QCOMPARE(QString::fromStdString(read.error), QString());
    QStringList got;
    for (const auto &h : read.holidays)
        got << QString::fromStdString(dayText(h.day) + " " + h.name);
    QCOMPARE(got, expected);
    QCOMPARE(int(read.repeating), repeating);
}

void TstHolidayImport::refusesBadFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << "This is not an iCalendar file: it does not begin with BEGIN:VCALENDAR.";
    QTest::newRow("a CSV file") << QByteArray("day,name\n2027-01-01,New Year\n")
                                << "This is not an iCalendar file: it does not begin with BEGIN:VCALENDAR.";
    QTest::newRow("binary") << QByteArray("BEGIN:VCALENDAR\r\n\xff\xfe\x00\x01", 21)
                            << "The file is not text in UTF-8, so it is not an iCalendar file.";
    QTest::newRow("no events") << calendarOf("") << "The file holds no events, so there is no holiday to import.";
    QTest::newRow("event without a day") << calendarOf(vevent("SUMMARY:Someday\r\n"))
                                         << "Line 4: the event has no DTSTART, so its day is not known.";
    QTest::newRow("impossible date") << calendarOf(vevent("DTSTART;VALUE=DATE:20270231\r\nSUMMARY:Never\r\n"))
                                     << "Line 5: the DTSTART \"20270231\" is not a date (YYYYMMDD or "
                                        "YYYYMMDDTHHMMSS).";
    QTest::newRow("date in words") << calendarOf(vevent("DTSTART:next monday\r\n"))
                                   << "Line 5: the DTSTART \"next monday\" is not a date (YYYYMMDD or "
                                      "YYYYMMDDTHHMMSS).";
    QTest::newRow("event not closed") << QByteArray(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20270101\r\nEND:VCALENDAR\r\n")
                                      << "Line 2: the event is not closed by END:VEVENT.";
    QTest::newRow("cut short") << QByteArray("BEGIN:VCALENDAR\r\n") + vevent("DTSTART;VALUE=DATE:20270101\r\n")
                               << "The file ends without END:VCALENDAR; it may have been cut short.";
    QTest::newRow("not a property") << calendarOf(vevent("DTSTART;VALUE=DATE:20270101\r\nthis is prose\r\n"))
                                    << "Line 6: this line is not an iCalendar property (NAME:value).";
    QTest::newRow("far too long an event")
        << calendarOf(vevent("DTSTART;VALUE=DATE:20270101\r\nDTEND;VALUE=DATE:20280101\r\n"))
        << "Line 4: the event lasts more than 31 days; that is no public holiday.";
    QTest::newRow("too large") << QByteArray(int(kMaxIcsBytes) + 1, 'A')
                               << "The file is larger than 512 KiB; a holiday calendar is far smaller.";
}

void TstHolidayImport::refusesBadFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    const auto read = readIcsHolidays(std::string_view(file.constData(), size_t(file.size())));
    QCOMPARE(QString::fromStdString(read.error), error);
    QVERIFY(read.holidays.empty());
}

QTEST_GUILESS_MAIN(TstHolidayImport)
#include "tst_holiday_import.moc"
