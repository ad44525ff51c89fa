/*
 * Constructing the object installs a static handler in place of the current one. Because that
 * handler is a plain function pointer, it finds the living capture through active(). Messages are
 * stored in arrival order, and lines() and mentions() search that store.
 */
#pragma once
// Collects every log message while it lives (and still passes them on), so tests can
// check log lines word for word and that no secret ever reaches the log.
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    struct Line {
        QString category;
        QString text;
    };

    LogCapture() : _previous(qInstallMessageHandler(&LogCapture::handle)) { active() = this; }
    ~LogCapture()
    {
        // Restored before active() is cleared, because handle() drops messages while active() is
        // null.
        qInstallMessageHandler(_previous);
        active() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The default empty category returns every line's text; otherwise the category must match
    // exactly.
    QStringList lines(const QString &category = {}) const
    {
        QStringList out;
        for (const Line &l : _lines) {
            if (category.isEmpty() || l.category == category)
                out << l.text;
        }
        return out;
    }
    bool mentions(const QString &needle) const
    {
        for (const Line &l : _lines) {
            if (l.text.contains(needle))
                return true;
        }
        return false;
    }
    void clear() { _lines.clear(); }

private:
    static LogCapture *&active()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *c = active()) {
            // Stored before forwarding, so the line is recorded whatever the previous handler
            // does.
            c->_lines.append({QString::fromUtf8(context.category ? context.category : ""), message});
            if (c->_previous)
                c->_previous(type, context, message);
        }
    }

    QtMessageHandler _previous;
    QList<Line> _lines;
};
