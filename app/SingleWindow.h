#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

// One window per user: the first start serves a local socket in the user's
// runtime folder; a later start finds it, asks that window to come forward
// and ends. A lock (FileLock on "fluxmender-window.lock" beside the socket)
// makes the look-and-listen one step, so that two starts at the same moment
// still give one window.
//
// The socket lives only in a runtime folder nobody else may write to (the
// session's XDG_RUNTIME_DIR, or the 0700 folder Qt makes when it is unset),
// and is itself the user's alone: no shared name in /tmp that another user
// could take first and so answer, or silence, every later start.
//
// Plain AF_UNIX sockets watched by the event loop: the check runs on the way
// to the window's first frame, and Qt's network module (with the libraries
// it loads before main) costs that start more than the whole check.
class SingleWindow : public QObject
{
    Q_OBJECT
public:
    explicit SingleWindow(QObject *parent = nullptr);
    ~SingleWindow() override;

    // True when a window already runs and took the request to come forward:
    // the caller exits with 0. False when this process is the first; it then
    // serves later starts, calling `bringForward` for each.
    bool handOverToRunningWindow(std::function<void()> bringForward);

    // What happened, for the log once it is open: the socket served, or why
    // this window runs without one.
    QString outcome() const { return result; }

private:
    bool askRunningWindow(const QString &path);
    void serve(const QString &path);
    void acceptClients();

    int listener = -1;
    QSocketNotifier *accepting = nullptr;
    QByteArray servedPath;
    std::function<void()> onRequest;
    QString result;
};
