// The desktop client's own code, one step at a time, for the console's browser tests: each run
// loads the installation's settings and the session presentia-signin stored, does one thing
// against the service and prints what happened as one line of JSON.
//
//   presentia-console-client office-in
//   presentia-console-client request-leave <reason>      (a span of time today, 01:00 to 02:00)
//   presentia-console-client upload-screenshot           (one full-HD JPEG and an "active" status)
//   presentia-console-client report-version <version>
//   presentia-console-client all-leaves [<png to save>]  (the all-leaves page's rows as shown)
#include "CustomException/custom_exception.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/OfficeServices/office_service.h"
#include "StorageService/hive_service.h"
#include "Support/detached.h"
#include "Support/http_overrides.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "Ui/DesktopUI/AllLeaves/all_leaves.h"
#include "constants/string_constants.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>

namespace {

// The session without the activity monitor: each run ends right after its one step.
class SessionOnly : public UserNotifier {
public:
    using UserNotifier::UserNotifier;

protected:
    // Left empty so that signing in from the stored session does not start monitoring in a process
    // that is about to end.
    void startMonitor() override {}
};

// A screen as the capture writes it: full HD, JPEG, with something on it.
QString writeScreenshot(const QString &folder)
{
    QImage screen(1920, 1080, QImage::Format_RGB32);
    screen.fill(QColor(0x20, 0x40, 0x80));
    QPainter painter(&screen);
    // Covers the left half; the right half keeps the blue fill, so the picture has a sharp edge as
    // well as text.
    painter.fillRect(QRect(0, 0, 960, 1080), QColor(0xE0, 0x60, 0x20));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(120);
    painter.setFont(font);
    painter.drawText(screen.rect(), Qt::AlignCenter, QStringLiteral("Presentia"));
    painter.end();
    const QString path = folder + QStringLiteral("/screenshot_console_test_0.jpg");
    // An empty path means that the save failed. The caller has to check for it before handing the
    // file on.
    return screen.save(path, "JPG", 60) ? path : QString();
}

// Copies the table as it stands into an array of rows, each an array of cell texts in column
// order. A cell without an item becomes an empty string, so all rows keep the same length.
Json leavesShown(AllLeaves &page)
{
    // Made an array at once so that a table without rows gives [] and not null; main() takes null
    // to mean that the step had no table to show.
    Json rows = Json::array();
    for (int r = 0; r < page.table()->rowCount(); ++r) {
        Json row = Json::array();
        for (int c = 0; c < page.table()->columnCount(); ++c) {
            const QTableWidgetItem *item = page.table()->item(r, c);
            row.push_back(item ? item->text().toStdString() : std::string());
        }
        rows.push_back(row);
    }
    return rows;
}

// Filled by the step; the JSON is made outside the coroutine (GCC 12 mishandles string-literal
// keys inside one).
struct Outcome {
    // Stays false until the step has run to its end, so an exception on the way leaves it false
    // and the process exits with 1.
    bool ok = false;
    std::string error;
    std::string user;
    // Null unless the all-leaves step fills it, which decides whether rows and areaText are
    // printed.
    Json rows;
    std::string areaText;
};

// Takes args by value so that the coroutine keeps its own copy across suspensions. The result is a
// reference and must outlive the task; main() keeps it until after the event loop has ended.
QCoro::Task<void> run(QStringList args, Outcome &result)
{
    try {
        // The store has to be in place and initialised before the container is asked for the
        // session kept in it.
        assignStorageService(std::make_unique<HiveService>());
        co_await storageService().init();
        installHttpOverrides(appSettings().caFile);
        ProviderContainer container;
        // Must come before the first userProvider() call, so that getuser() below runs on the
        // notifier without the monitor.
        container.overrideUserProvider(std::make_unique<SessionOnly>(&container));
        container.userProvider().getuser();
        if (!container.userProvider().state())
            throw CustomExcepton("nobody is signed in on this computer; run presentia-signin first");
        const Number userId = container.userProvider().state()->user.id;
        result.user = userId.toString();
        const std::shared_ptr<OffcieService> office = container.officeReposityProvider();
        // value() gives an empty string for an index out of range, so a missing argument ends up
        // as an unknown step or an empty reason instead of a crash.
        const QString command = args.value(0);
        if (command == QLatin1String("office-in")) {
            co_await office->officeIn();
        } else if (command == QLatin1String("request-leave")) {
            // The end of the span goes first and the start second: "2:0" and "1:0" stand for 01:00
            // to 02:00.
            co_await office->applyForAdvanceLeave(LeaveType::SPECIFIC_TIME, args.value(1), QStringLiteral("2:0"),
                                                  QStringLiteral("1:0"));
        } else if (command == QLatin1String("upload-screenshot")) {
            // The folder is deleted at the end of this branch, so the upload has to be awaited
            // inside it while the file still exists.
            QTemporaryDir folder;
            const QString file = writeScreenshot(folder.path());
            if (file.isEmpty())
                throw CustomExcepton("could not write the screenshot");
            co_await office->sendStatus(userId, true);
            const QStringList files{file};
            co_await office->uploadScreenShot(files, userId);
        } else if (command == QLatin1String("report-version")) {
            co_await office->setUserAppVersion(args.value(1), userId);
        } else if (command == QLatin1String("all-leaves")) {
            AllLeaves page(container);
            page.resize(900, 500);
            page.show();
            QElapsedTimer waited;
            waited.start();
            // Not loading is not enough to stop: the page must also show a row or a text in its
            // area. An employee without leaves is therefore finished once the text appears.
            while (page.isLoading() || (page.table()->rowCount() == 0 && page.areaText().isEmpty())) {
                if (waited.elapsed() > 15000)
                    throw CustomExcepton("the all-leaves page did not finish loading");
                // Suspends the coroutine and lets the event loop run, so the page can receive its
                // answer and fill the table. A blocking sleep would hold up the very work being
                // waited for.
                co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            }
            result.rows = leavesShown(page);
            result.areaText = page.areaText().toStdString();
            if (!args.value(1).isEmpty()) {
                // Saving an image does not create folders, so the target's parent is made first.
                QDir().mkpath(QFileInfo(args.value(1)).absolutePath());
                page.grab().save(args.value(1));
            }
        } else {
            throw CustomExcepton("unknown step: " + command.toStdString());
        }
        result.ok = true;
    } catch (const CustomExcepton &e) {
        // This type carries its text in a member of its own; other standard exceptions are read
        // through what() below.
        result.error = e.exceptionmessage.toStdString();
    } catch (const std::exception &e) {
        result.error = e.what();
    }
    // Reached after success and after a caught exception alike, since app.exec() would otherwise
    // go on running. The 0 is not the exit status of the process: main() works that out from
    // outcome.ok.
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to be set before QApplication is constructed, because the platform plugin is chosen
    // there. A value that is already set is kept, so the client can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setProgramIdentity();
    // Exit status 2 means that no step was run, for lack of settings or arguments; 1 means that
    // the step failed.
    if (!loadProgramSettings("presentia-console-client"))
        return 2;
    QStringList args = app.arguments();
    args.removeFirst();
    if (args.isEmpty()) {
        std::fputs("usage: presentia-console-client office-in | request-leave REASON | upload-screenshot | "
                   "report-version VERSION | all-leaves [PNG]\n",
                   stderr);
        return 2;
    }
    QString lastMessage;
    // Keeps the latest failure message shown to the user and ignores successes. It can be set even
    // when the step ends well, so it is printed apart from the error.
    StringConstants::installHooks({[&lastMessage](bool ok, const QString &message) {
                                       if (!ok)
                                           lastMessage = message;
                                   },
                                   [] {}, [] {}, [] { return false; }});
    Outcome outcome;
    // Starts the step once the event loop is running. Started directly, a step that failed at once
    // would call exit() before exec(), where it has no effect, and the loop would then never end.
    QTimer::singleShot(0, &app, [&] { runDetached(run(args, outcome), QStringLiteral("console client step")); });
    app.exec();
    Json result = Json::object();
    result["step"] = args.value(0).toStdString();
    result["ok"] = outcome.ok;
    result["user"] = outcome.user;
    if (!outcome.error.empty())
        result["error"] = outcome.error;
    // An empty array is not null, so an all-leaves run without rows still prints "rows":[]
    // together with the text shown.
    if (!outcome.rows.is_null()) {
        result["rows"] = outcome.rows;
        result["areaText"] = outcome.areaText;
    }
    if (!lastMessage.isEmpty())
        result["message"] = lastMessage.toStdString();
    // dump() without an indent keeps the whole result on one line, as the caller expects.
    std::puts(result.dump().c_str());
    return outcome.ok ? 0 : 1;
}
