#include "SingleWindow.h"

#include "FileLock.h"
#include "Places.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QByteArray showRequest = "show\n";
const QByteArray shownAnswer = "shown\n";
constexpr int answerWaitMs = 3000;
constexpr int lockWaitMs = 5000;
constexpr qint64 longestRequest = 256;

using Clock = std::chrono::steady_clock;

bool socketAddress(const QByteArray &path, sockaddr_un *address)
{
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Waits for `events` on `fd` until `deadline`; false on a timeout or an error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            return false;
        pollfd pfd { fd, events, 0 };
        const int ready = ::poll(&pfd, 1, int(left));
        if (ready > 0)
            return (pfd.revents & events) != 0 || (pfd.revents & POLLHUP) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

class Descriptor
{
public:
    explicit Descriptor(int descriptor)
        : fd(descriptor)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    const int fd;
};

} // namespace

SingleWindow::SingleWindow(QObject *parent)
    : QObject(parent)
{
}

SingleWindow::~SingleWindow()
{
    if (listener < 0)
        return;
    delete accepting;
    ::close(listener);
    // The socket goes with the window that served it.
    ::unlink(servedPath.constData());
}

bool SingleWindow::askRunningWindow(const QString &path)
{
    sockaddr_un address;
    if (!socketAddress(QFile::encodeName(path), &address))
        return false;
    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd < 0)
        return false;
    const Clock::time_point connectBy = Clock::now() + std::chrono::milliseconds(answerWaitMs);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // Nothing listens (no socket, or one left by a window that ended).
        if (errno != EINPROGRESS && errno != EAGAIN)
            return false;
        int error = 0;
        socklen_t length = sizeof(error);
        if (!waitFor(socket.fd, POLLOUT, connectBy)
            || ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return false;
    }
    const Clock::time_point writeBy = Clock::now() + std::chrono::milliseconds(answerWaitMs);
    qsizetype written = 0;
    while (written < showRequest.size()) {
        const ssize_t n
            = ::send(socket.fd, showRequest.constData() + written, size_t(showRequest.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(socket.fd, POLLOUT, writeBy))
                return false;
        } else {
            return false;
        }
    }
    // A window that no longer answers is no window: this start takes over.
    // Each wait for more of the answer has its own time, as a reader that
    // waits for each chunk would.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!waitFor(socket.fd, POLLIN, Clock::now() + std::chrono::milliseconds(answerWaitMs)))
            return false;
        char buffer[64];
        const ssize_t n = ::recv(socket.fd, buffer, sizeof(buffer), 0);
        if (n > 0)
            answer.append(buffer, int(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
    return answer.left(answer.indexOf('\n') + 1) == shownAnswer;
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
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [this, &path](const QString &why) {
        result = QStringLiteral("A second start cannot find this window: cannot listen at %1 (%2).").arg(path, why);
    };
    sockaddr_un address;
    if (!socketAddress(name, &address)) {
        refuse(QStringLiteral("the path is too long for a local socket"));
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        refuse(qt_error_string(errno));
        return;
    }
    // What is left at the path belongs to a window that has ended (a live
    // one would have answered above, and the lock keeps a starting one out).
    ::unlink(name.constData());
    // Owner-only socket, in a folder only the owner may enter.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
        || ::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        refuse(qt_error_string(error));
        return;
    }
    listener = fd;
    servedPath = name;
    result = QStringLiteral("A second start brings this window forward (%1).").arg(path);
    accepting = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(accepting, &QSocketNotifier::activated, this, &SingleWindow::acceptClients);
}

void SingleWindow::acceptClients()
{
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        auto *reading = new QSocketNotifier(client, QSocketNotifier::Read, this);
        auto pending = std::make_shared<QByteArray>();
        const auto end = [reading, client] {
            reading->setEnabled(false);
            reading->deleteLater();
            ::close(client);
        };
        connect(reading, &QSocketNotifier::activated, this, [this, client, pending, end] {
            char buffer[256];
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n <= 0) {
                end();
                return;
            }
            pending->append(buffer, int(n));
            int lineEnd;
            while ((lineEnd = pending->indexOf('\n')) >= 0) {
                const QByteArray line = pending->left(lineEnd + 1);
                pending->remove(0, lineEnd + 1);
                if (line != showRequest)
                    continue;
                if (onRequest)
                    onRequest();
                // The answer is a few bytes on a fresh socket: it fits at once.
                (void)::send(client, shownAnswer.constData(), size_t(shownAnswer.size()), MSG_NOSIGNAL);
            }
            // A client that sends no line end gets nothing and is closed.
            if (pending->size() > longestRequest)
                end();
        });
    }
}
