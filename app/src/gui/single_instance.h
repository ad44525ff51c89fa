#pragma once
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLockFile;

// One running program per person: a second start hands over to the first (which brings its
// window forward) and ends, so nothing is tracked or sent twice. Two starts are the same
// person's when they share the data folder; the lock lives there, the socket in the user's
// runtime folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,       // this start runs the program
        handedOver,  // the running one was asked to come forward; this start ends
        unreachable, // one is running but did not answer in time; this start ends all the same
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides once, before any window exists. `patience` bounds how long a later start
    // waits for the running one to answer.
    Role claim(std::chrono::milliseconds patience);

    // Where the running program listens (a full path, or a name in the temp folder).
    QString serverName() const { return _serverName; }

Q_SIGNALS:
    // A later start asked for the window.
    void showRequested();

private:
    void listen();
    bool forward(std::chrono::milliseconds patience);

    QString _dataFolder;
    QString _serverName;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
};
