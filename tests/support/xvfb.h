#pragma once
// A private X server for tests and benchmarks that need a real display (screen grabs, the
// window painted by X). It picks a free display itself, so runs never collide.
#include <QByteArray>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;
    ~XvfbDisplay() { stop(); }

    // Starts Xvfb with one screen of the given size; false (with `error()`) when it cannot.
    bool start(int width, int height)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return fail("pipe failed");
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        _pid = fork();
        if (_pid < 0)
            return fail("fork failed");
        if (_pid == 0) {
            // Gone with the test, even one that crashes.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes the display number it chose once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            stop();
            return fail("Xvfb did not start (is it installed?)");
        }
        _display = QString::fromStdString(":" + number);
        return true;
    }

    // Points Qt at this display: call before the QApplication exists.
    void useForQt() const
    {
        qputenv("DISPLAY", _display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
    }

    void stop()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

    QString display() const { return _display; }
    QString error() const { return _error; }

private:
    bool fail(const char *why)
    {
        _error = QString::fromLatin1(why);
        return false;
    }

    pid_t _pid = -1;
    QString _display;
    QString _error;
};

// A Qt Test main that runs the test class on a private X server of the given size.
#define PRESENTIA_XVFB_TEST_MAIN(TestClass, width, height)                                                             \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        XvfbDisplay xvfb;                                                                                              \
        if (!xvfb.start(width, height)) {                                                                              \
            std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));                                 \
            return 1;                                                                                                  \
        }                                                                                                              \
        xvfb.useForQt();                                                                                               \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
