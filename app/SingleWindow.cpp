#include "SingleWindow.h"

#include "FileLock.h"
#include "Places.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace {
const QByteArray showRequest = "show\n";
const QByteArray shownAnswer = "shown\n";
constexpr int answerWaitMs = 3000;
constexpr int lockWaitMs = 5000;
constexpr qint64 longestRequest = 256;
} // namespace

SingleWindow::SingleWindow(QObject *parent)
    : QObject(parent)
{
}

bool SingleWindow::askRunningWindow(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(answerWaitMs))
        return false;
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(answerWaitMs))
        return false;
    // A window that no longer answers is no window: this start takes over.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerWaitMs))
            return false;
    }
    return socket.readLine() == shownAnswer;
}

bool SingleWindow::handOverToRunningWindow(std::function<void()> bringForward)
{
    // A runtime folder that cannot be used is said as it is; this window
    // then runs without the socket.
    const FolderCheck runtime = checkRuntimeFolder();
    if (!runtime.ok()) {
        result = QStringLiteral("A second start cannot find this window: ") + runtime.message;
        return false;
    }
    const QString path = QDir(runtime.folder).filePath(QStringLiteral("fluxmender-window"));
    FileLock lock(path + QStringLiteral(".lock"));
    // Without the lock the check is only less sure: the outcome says why.
    const LockAttempt locked = lock.lock(lockWaitMs);
    if (askRunningWindow(path))
        return true;
    onRequest = std::move(bringForward);
    serve(path);
    if (!locked.ok())
        result += QLatin1Char(' ') + locked.message;
    return false;
}

void SingleWindow::serve(const QString &path)
{
    server = new QLocalServer(this);
    // Owner-only socket, in a folder only the owner may enter.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // What is left at the path belongs to a window that has ended (a live
    // one would have answered above, and the lock keeps a starting one out).
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        result = QStringLiteral("A second start cannot find this window: cannot listen at %1 (%2).")
                     .arg(path, server->errorString());
        return;
    }
    result = QStringLiteral("A second start brings this window forward (%1).").arg(path);
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, client, [this, client] {
                while (client->canReadLine()) {
                    if (client->readLine() != showRequest)
                        continue;
                    if (onRequest)
                        onRequest();
                    client->write(shownAnswer);
                }
                // A client that sends no line end gets nothing and is closed.
                if (client->bytesAvailable() > longestRequest)
                    client->abort();
            });
        }
    });
}
