/*
 * Lets several processes share one simulated HID bus: the owner serves its bus on a Unix socket,
 * and clients send their hid_* calls there. A process settles on one side and keeps it. On the
 * client, openWith() makes two connections per handle, one for writes and one for reads, so a
 * waiting read does not hold up a write; enumeration, node and state queries use a fresh
 * connection. On the owner, acceptLoop() starts a thread per connection, and its serve() runs the
 * requests against the local bus. Closing kills the handle, waits for its users, then frees it.
 */
#include "SimBus.h"

#include "SimBusDetail.h"
#include "SimDongle.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// --- the wire --------------------------------------------------------------
// One request, one reply, each a single SOCK_SEQPACKET message: a fixed
// header, then the payload (report bytes, a path, JSON or an error text).

enum Op : quint32 {
    // Numbering starts at 1, so a Request left at its default op 0 falls to the default case in
    // serve() and is refused with EINVAL.
    OpEnumerate = 1, // a = vendor id, b = product id; reply: JSON array of interfaces
    OpOpen, // a = vendor id, b = product id, payload = serial (UTF-8), flags 1 = serial given
    OpOpenPath, // payload = path; this connection becomes the handle's write lane
    OpAttach, // id, token: this connection becomes the handle's read lane
    OpWrite, // payload = report; reply result = hid_write's
    OpRead, // a = length, b = milliseconds; reply payload = the report
    OpClose,
    OpState, // reply payload = Bus::stateJson()
    OpNode, // payload = path; reply payload = Bus::nodeOf(path), the owner's file
};

// Travels as its raw 32 bytes, without conversion, because both ends are on one machine. Client
// and owner must therefore be built with the same layout: a changed field changes the protocol.
struct Request
{
    quint32 op = 0;
    qint32 a = 0;
    qint32 b = 0;
    quint32 flags = 0;
    quint64 id = 0;
    quint64 token = 0;
};

// The first 8 bytes of an answer. A negative result means that the payload is an error text in
// UTF-8 instead of data.
struct Reply
{
    qint32 result = 0;
    qint32 error = 0; // errno of a refused open
};

// The client refuses longer writes and shortens longer reads to this; serve() sizes its buffers by
// it.
constexpr size_t MaxReport = 64 * 1024;

// Header and body go out in one sendmsg() so that they arrive as one message; two sends would make
// two messages and break the framing. True only when the whole message was taken.
bool sendParts(int fd, const void *head, size_t headSize, const void *body, size_t bodySize)
{
    iovec parts[2] = { { const_cast<void *>(head), headSize }, { const_cast<void *>(body), bodySize } };
    msghdr msg {};
    msg.msg_iov = parts;
    // Without a body the second part is left out, so a null body pointer is fine with size 0.
    msg.msg_iovlen = bodySize ? 2 : 1;
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; a SIGPIPE would end the process.
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<size_t>(n) == headSize + bodySize;
        if (errno != EINTR)
            return false;
    }
}

// Receives one message into head + body; returns the body bytes, or -1 when
// the peer is gone or the message is not one of ours.
ssize_t receiveParts(int fd, void *head, size_t headSize, void *body, size_t bodySize)
{
    iovec parts[2] = { { head, headSize }, { body, bodySize } };
    msghdr msg {};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    for (;;) {
        const ssize_t n = recvmsg(fd, &msg, 0);
        // A message of just the header gives 0 body bytes, which is a success. The end of the
        // connection reads as 0 bytes in total, less than a header, and so ends in -1. A body
        // longer than bodySize is cut, and the rest of that message is lost.
        if (n >= static_cast<ssize_t>(headSize))
            return n - static_cast<ssize_t>(headSize);
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

// Receives one message of any size (JSON answers).
bool receiveWhole(int fd, Reply *reply, QByteArray *body)
{
    ssize_t size = -1;
    for (;;) {
        // Peeking with MSG_TRUNC returns the real length of the waiting message and leaves it
        // queued, so the body can be sized before the actual receive.
        size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size >= 0 || errno != EINTR)
            break;
    }
    if (size < static_cast<ssize_t>(sizeof(Reply)))
        return false;
    // A message of 100 bytes leaves 92 for the body after the 8-byte Reply.
    body->resize(static_cast<int>(size - static_cast<ssize_t>(sizeof(Reply))));
    return receiveParts(fd, reply, sizeof(Reply), body->data(), static_cast<size_t>(body->size())) == body->size();
}

// Returns a connected descriptor that the caller must close, or -1 with errno set.
int connectTo(const QByteArray &path)
{
    sockaddr_un addr {};
    // The path must be shorter than sun_path, not equal to it, so that the zeroed address keeps a
    // terminating NUL. An empty path is refused with the same errno.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        // close() may overwrite errno, and callers report the reason the connect failed.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The keys must match those read in fromJson(); a key changed on one side alone silently arrives
// as a default value.
QJsonObject toJson(const sim::Interface &i)
{
    return QJsonObject { { QStringLiteral("vendorId"), i.vendorId }, { QStringLiteral("productId"), i.productId },
        { QStringLiteral("usagePage"), i.usagePage }, { QStringLiteral("usage"), i.usage },
        { QStringLiteral("releaseNumber"), i.releaseNumber }, { QStringLiteral("interface"), i.interfaceNumber },
        { QStringLiteral("path"), i.path }, { QStringLiteral("serial"), i.serialNumber },
        { QStringLiteral("manufacturer"), i.manufacturer }, { QStringLiteral("product"), i.product },
        { QStringLiteral("bus"), i.busNumber }, { QStringLiteral("usbPort"), i.usbPort } };
}

// A missing key gives 0 or an empty string, except for the bus number, which keeps the default of
// sim::Interface.
sim::Interface fromJson(const QJsonObject &o)
{
    const auto number
        = [&](const char *key) { return static_cast<unsigned short>(o.value(QLatin1String(key)).toInt()); };
    sim::Interface i;
    i.vendorId = number("vendorId");
    i.productId = number("productId");
    i.usagePage = number("usagePage");
    i.usage = number("usage");
    i.releaseNumber = number("releaseNumber");
    i.interfaceNumber = o.value(QStringLiteral("interface")).toInt();
    i.path = o.value(QStringLiteral("path")).toString();
    i.serialNumber = o.value(QStringLiteral("serial")).toString();
    i.manufacturer = o.value(QStringLiteral("manufacturer")).toString();
    i.product = o.value(QStringLiteral("product")).toString();
    i.busNumber = o.value(QStringLiteral("bus")).toInt(i.busNumber);
    i.usbPort = o.value(QStringLiteral("usbPort")).toString();
    return i;
}

QString wide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

// Copies the strings out, so the enumeration may be freed afterwards. Bus number and USB port stay
// at their defaults until withPlacement() fills them in.
sim::Interface fromInfo(const hid_device_info *e)
{
    sim::Interface i;
    i.vendorId = e->vendor_id;
    i.productId = e->product_id;
    i.usagePage = e->usage_page;
    i.usage = e->usage;
    i.releaseNumber = e->release_number;
    i.interfaceNumber = e->interface_number;
    i.path = QString::fromLocal8Bit(e->path);
    i.serialNumber = wide(e->serial_number);
    i.manufacturer = wide(e->manufacturer_string);
    i.product = wide(e->product_string);
    return i;
}

// An enumeration entry knows nothing of buses: where the interface sits on
// USB comes from the bus's own record of it.
sim::Interface withPlacement(sim::Interface i)
{
    // The path is the key. If the interface is no longer plugged in, nothing matches and the
    // defaults stay.
    for (const sim::Interface &plugged : sim::Bus::instance().interfaces()) {
        if (plugged.path == i.path) {
            i.busNumber = plugged.busNumber;
            i.usbPort = plugged.usbPort;
            break;
        }
    }
    return i;
}

// --- which side this process is on ---------------------------------------

std::mutex modeMutex;
int mode = -1; // -1 undecided, 0 owns its bus, 1 client of a shared bus

// The caller must hold modeMutex. An empty variable counts as unset, and once decided the mode no
// longer follows the environment.
int decideLocked()
{
    if (mode < 0)
        mode = qEnvironmentVariableIsEmpty(sim::BusVariable) ? 0 : 1;
    return mode;
}

} // namespace

bool sim::detail::remoteActive()
{
    // Read on every hid_* call: an atomic fast path once decided.
    static std::atomic<int> decided { -1 };
    // The copy in decided can be kept without the lock because mode does not change again after it
    // has left -1.
    int m = decided.load(std::memory_order_acquire);
    if (m < 0) {
        std::lock_guard<std::mutex> lock(modeMutex);
        m = decideLocked();
        decided.store(m, std::memory_order_release);
    }
    return m == 1;
}

// Fails only for a process already settled as a client. An undecided one becomes the owner here
// without a look at the environment, and remoteActive() then answers false.
bool sim::detail::claimLocalBus()
{
    std::lock_guard<std::mutex> lock(modeMutex);
    if (mode == 1)
        return false;
    mode = 0;
    return true;
}

// --- client ----------------------------------------------------------------

namespace {

// The client's side of an open device; callers see its address as a hid_device pointer. The two
// lanes have a mutex each, so a read that waits in the owner does not block a write.
struct RemoteHandle
{
    int writeFd = -1;
    int readFd = -1;
    std::mutex writeMutex;
    std::mutex readMutex;
    sim::Interface iface;
    std::atomic<int> nonblocking { 0 };
    std::mutex errorMutex;
    std::wstring error;
    std::wstring errorShown; // what hid_error last returned, kept alive for the caller
    // Built on the first deviceInfo() call under errorMutex, freed in close().
    hid_device_info *info = nullptr;

    // Locked because the read and the write lane may fail at the same time on different threads.
    void setError(const QString &text)
    {
        std::lock_guard<std::mutex> lock(errorMutex);
        error = text.toStdWString();
    }
};

// Undoes the cast at the end of openWith(); a pointer from anywhere else must not come here.
RemoteHandle *handleOf(hid_device *dev)
{
    return reinterpret_cast<RemoteHandle *>(dev);
}

QByteArray busPath()
{
    return qgetenv(sim::BusVariable);
}

// Takes the errno value as an argument because building the message may change errno itself.
void unreachable(int e)
{
    sim::detail::setGlobalError(QStringLiteral("The simulated bus %1 cannot be reached: %2")
                                    .arg(QString::fromLocal8Bit(busPath()), QString::fromLocal8Bit(std::strerror(e)))
                                    .toStdWString());
}

// One request on a fresh connection and its whole reply (enumeration, state).
bool oneShot(const QByteArray &path, const Request &request, const QByteArray &body, Reply *reply, QByteArray *answer)
{
    const int fd = connectTo(path);
    if (fd < 0)
        return false;
    const bool ok = sendParts(fd, &request, sizeof(request), body.constData(), static_cast<size_t>(body.size()))
        && receiveWhole(fd, reply, answer);
    const int e = errno;
    ::close(fd);
    // A peer that just closes the connection may leave no errno, so EPIPE stands for that case;
    // callers can then always name a reason.
    errno = ok ? 0 : (e ? e : EPIPE);
    return ok;
}

// Opens in two steps: the first connection sends the open request and becomes the write lane, then
// a second one attaches with the id and token from the answer and becomes the read lane. On
// failure it returns null, sets the global error and leaves no descriptor open.
hid_device *openWith(const Request &request, const QByteArray &body)
{
    auto handle = std::make_unique<RemoteHandle>();
    handle->writeFd = connectTo(busPath());
    if (handle->writeFd < 0) {
        unreachable(errno);
        return nullptr;
    }
    Reply reply;
    QByteArray answer;
    if (!sendParts(handle->writeFd, &request, sizeof(request), body.constData(), static_cast<size_t>(body.size()))
        || !receiveWhole(handle->writeFd, &reply, &answer)) {
        unreachable(errno ? errno : EPIPE);
        ::close(handle->writeFd);
        return nullptr;
    }
    if (reply.result < 0) {
        sim::detail::setGlobalError(QString::fromUtf8(answer).toStdWString());
        ::close(handle->writeFd);
        // Set last, since the calls above may change errno; the caller sees the value the owner
        // reported.
        errno = reply.error;
        return nullptr;
    }
    const QJsonObject opened = QJsonDocument::fromJson(answer).object();
    handle->iface = fromJson(opened.value(QStringLiteral("interface")).toObject());
    Request attach;
    attach.op = OpAttach;
    // Id and token travel as decimal strings: a JSON number is a double and would round a 64-bit
    // value above 2^53.
    attach.id = static_cast<quint64>(opened.value(QStringLiteral("id")).toString().toULongLong());
    attach.token = static_cast<quint64>(opened.value(QStringLiteral("token")).toString().toULongLong());
    handle->readFd = connectTo(busPath());
    Reply attached;
    QByteArray ignored;
    if (handle->readFd < 0 || !sendParts(handle->readFd, &attach, sizeof(attach), nullptr, 0)
        || !receiveWhole(handle->readFd, &attached, &ignored) || attached.result < 0) {
        unreachable(errno ? errno : EPIPE);
        if (handle->readFd >= 0)
            ::close(handle->readFd);
        ::close(handle->writeFd); // the owner closes the handle when its write lane ends
        return nullptr;
    }
    // Ownership passes to the caller, who ends it with sim::remote::close().
    return reinterpret_cast<hid_device *>(handle.release());
}

} // namespace

// Null means either that nothing matched or that the bus could not be reached; in the second case
// the global error is set.
hid_device_info *sim::remote::enumerate(unsigned short vendorId, unsigned short productId)
{
    Request request;
    request.op = OpEnumerate;
    request.a = vendorId;
    request.b = productId;
    Reply reply;
    QByteArray answer;
    if (!oneShot(busPath(), request, {}, &reply, &answer)) {
        unreachable(errno);
        return nullptr;
    }
    hid_device_info *head = nullptr;
    // tail points at the link to fill next, so entries are appended in the owner's order with no
    // special case for the first one.
    hid_device_info **tail = &head;
    for (const QJsonValue &v : QJsonDocument::fromJson(answer).array()) {
        *tail = detail::makeInfo(fromJson(v.toObject()));
        tail = &(*tail)->next;
    }
    return head;
}

QByteArray sim::remote::node(const QByteArray &path)
{
    Request request;
    request.op = OpNode;
    Reply reply;
    QByteArray answer;
    if (!oneShot(busPath(), request, path, &reply, &answer)) {
        unreachable(errno);
        return {};
    }
    return answer;
}

hid_device *sim::remote::open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber)
{
    Request request;
    request.op = OpOpen;
    request.a = vendorId;
    request.b = productId;
    // The flag keeps a null serial apart from an empty one, as both arrive with an empty payload.
    request.flags = serialNumber ? 1 : 0;
    return openWith(request, serialNumber ? QString::fromWCharArray(serialNumber).toUtf8() : QByteArray());
}

hid_device *sim::remote::openPath(const char *path)
{
    Request request;
    request.op = OpOpenPath;
    // A null path is sent as an empty one, leaving the refusal to the owner.
    return openWith(request, QByteArray(path ? path : ""));
}

// Returns the owner's hid_write() result, or -1 with the handle's error set when the lane is gone
// or the report is too long. A null device or buffer gives -1 with no error text.
int sim::remote::write(hid_device *dev, const unsigned char *data, size_t length)
{
    if (!dev || !data)
        return -1;
    RemoteHandle *h = handleOf(dev);
    if (length > MaxReport) {
        h->setError(QStringLiteral("Report too long"));
        return -1;
    }
    Request request;
    request.op = OpWrite;
    Reply reply;
    // Receives the error text of a refused write; a text over 512 bytes is cut.
    char text[512];
    ssize_t got = -1;
    {
        // Held over both the request and its reply: with two writers interleaved, one could take
        // the other's reply.
        std::lock_guard<std::mutex> lock(h->writeMutex);
        if (sendParts(h->writeFd, &request, sizeof(request), data, length))
            got = receiveParts(h->writeFd, &reply, sizeof(reply), text, sizeof(text));
    }
    if (got < 0) {
        h->setError(QStringLiteral("Device disconnected"));
        return -1;
    }
    if (reply.result < 0)
        h->setError(QString::fromUtf8(text, static_cast<int>(got)));
    return reply.result;
}

// Waits in the owner, not here, for up to the given time. The result is the report's length, 0
// when none came in time, or -1.
int sim::remote::readTimeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    if (!dev || !data)
        return -1;
    RemoteHandle *h = handleOf(dev);
    Request request;
    request.op = OpRead;
    // A length of 100000 is sent as 65536, the most that serve() would read anyway.
    request.a = static_cast<qint32>(std::min(length, MaxReport));
    request.b = milliseconds;
    Reply reply;
    ssize_t got = -1;
    {
        std::lock_guard<std::mutex> lock(h->readMutex);
        // The payload lands directly in the caller's buffer, without a copy in between.
        if (sendParts(h->readFd, &request, sizeof(request), nullptr, 0))
            got = receiveParts(h->readFd, &reply, sizeof(reply), data, length);
    }
    // A result above the bytes received, say 64 with 10 bytes of payload, means a broken answer
    // and is treated like a lost lane.
    if (got < 0 || reply.result > got) {
        h->setError(QStringLiteral("Device disconnected"));
        return -1;
    }
    // On a refusal the caller's buffer holds the error text, cut to its length, and not a report.
    if (reply.result < 0)
        h->setError(QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(got)));
    return reply.result;
}

// The flag stays in this process and is not sent to the owner; a read request carries its own
// waiting time.
int sim::remote::setNonblocking(hid_device *dev, int nonblock)
{
    if (!dev)
        return -1;
    handleOf(dev)->nonblocking = nonblock;
    return 0;
}

bool sim::remote::nonblocking(hid_device *dev)
{
    return dev && handleOf(dev)->nonblocking != 0;
}

// No other call may still be using the handle, since it is deleted here.
void sim::remote::close(hid_device *dev)
{
    if (!dev)
        return;
    RemoteHandle *h = handleOf(dev);
    {
        std::lock_guard<std::mutex> lock(h->writeMutex);
        Request request;
        request.op = OpClose;
        Reply reply;
        char ignored[64];
        // Waiting for the reply means the owner has finished closing the device when this returns.
        // A failure can be ignored: the owner also closes the handle when the write lane ends.
        if (sendParts(h->writeFd, &request, sizeof(request), nullptr, 0))
            receiveParts(h->writeFd, &reply, sizeof(reply), ignored, sizeof(ignored));
    }
    ::close(h->readFd);
    ::close(h->writeFd);
    if (h->info)
        hid_free_enumeration(h->info);
    delete h;
}

// Answers from the description received at opening, without asking the owner, so it works after an
// unplug too.
sim::Interface sim::remote::interfaceOf(hid_device *dev)
{
    return handleOf(dev)->iface;
}

hid_device_info *sim::remote::deviceInfo(hid_device *dev)
{
    RemoteHandle *h = handleOf(dev);
    std::lock_guard<std::mutex> lock(h->errorMutex);
    // Built once, so repeated calls return the same pointer; it belongs to the handle and ends
    // with it.
    if (!h->info)
        h->info = detail::makeInfo(h->iface);
    return h->info;
}

const wchar_t *sim::remote::error(hid_device *dev)
{
    RemoteHandle *h = handleOf(dev);
    std::lock_guard<std::mutex> lock(h->errorMutex);
    // The caller gets a pointer into this copy, so a later setError() on another thread does not
    // disturb it; the next call here does. A later success does not clear the error text.
    h->errorShown = h->error.empty() ? std::wstring(L"Success") : h->error;
    return h->errorShown.c_str();
}

std::optional<sim::Interface> sim::pluggedInterface(const QString &path)
{
    if (!detail::remoteActive()) {
        for (const Interface &i : Bus::instance().interfaces()) {
            if (i.path == path)
                return i;
        }
        return std::nullopt;
    }
    Request request;
    // Both ids stay 0, which in hidapi's enumeration matches any device; the path is compared
    // below.
    request.op = OpEnumerate;
    Reply reply;
    QByteArray answer;
    if (!oneShot(busPath(), request, {}, &reply, &answer))
        return std::nullopt;
    for (const QJsonValue &value : QJsonDocument::fromJson(answer).array()) {
        const Interface i = fromJson(value.toObject());
        if (i.path == path)
            return i;
    }
    // An unreachable bus and an unknown path give the same answer.
    return std::nullopt;
}

// Asks the bus at the given socket, whichever side this process is on. The reason for a failure
// goes to error and not to the global error.
QByteArray sim::queryBusState(const QString &socketPath, QString *error)
{
    Request request;
    request.op = OpState;
    Reply reply;
    QByteArray answer;
    if (!oneShot(QFile::encodeName(socketPath), request, {}, &reply, &answer)) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    return answer;
}

// --- server ----------------------------------------------------------------

namespace {

// A handle the owner opened for a client. Whoever uses `dev` counts itself in
// `busy`; closing waits for them after killing the handle, which wakes a read.
struct Served
{
    hid_device *dev = nullptr;
    qint64 pid = 0;
    quint64 token = 0;
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;
    bool closed = false;

    // A true result obliges the caller to call leave(); until then dev is not freed. After closing
    // has begun it returns false, and dev must not be touched.
    bool enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return false;
        ++busy;
        return true;
    }
    void leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The last user out wakes closeServed(), which waits for busy to reach 0.
        if (--busy == 0)
            idle.notify_all();
    }
};

// The thread does not close fd itself. Whoever joins it does, so the number cannot be reused while
// the thread may still use it.
struct Connection
{
    int fd = -1;
    qint64 pid = 0;
    std::thread thread;
    std::atomic_bool done { false };
};

} // namespace

// One running server. The acceptor thread and the connection threads hold a pointer to it, so it
// must outlive them; stop() joins them before letting it go.
struct sim::BusServer::Impl
{
    QString socketPath;
    QString madeFolder; // removed at stop
    int listenFd = -1;
    int wakeFd = -1;
    std::thread acceptor;

    std::mutex mutex; // guards everything below
    bool stopping = false;
    std::list<std::unique_ptr<Connection>> connections;
    std::map<quint64, std::shared_ptr<Served>> handles;
    // Counts up and is not reused, so an old id cannot name a newer handle.
    quint64 nextId = 1;
    std::mt19937_64 random { std::random_device {}() };

    bool listen(QString *error);
    void acceptLoop();
    void serve(Connection *c);
    void reply(int fd, qint32 result, qint32 error, const QByteArray &body = {});
    std::shared_ptr<Served> adopt(hid_device *dev, qint64 pid);
    void closeServed(const std::shared_ptr<Served> &s, quint64 id);
    void reap();
};

// A failed send is not reported: when the client is gone, the next receive in serve() ends the
// loop.
void sim::BusServer::Impl::reply(int fd, qint32 result, qint32 error, const QByteArray &body)
{
    const Reply r { result, error };
    sendParts(fd, &r, sizeof(r), body.constData(), static_cast<size_t>(body.size()));
}

// Wraps a freshly opened device but does not register it; the caller adds it to handles under an
// id. The lock is there for the random generator, which the connection threads share.
std::shared_ptr<Served> sim::BusServer::Impl::adopt(hid_device *dev, qint64 pid)
{
    auto s = std::make_shared<Served>();
    s->dev = dev;
    s->pid = pid;
    std::lock_guard<std::mutex> lock(mutex);
    s->token = random();
    return s;
}

void sim::BusServer::Impl::closeServed(const std::shared_ptr<Served> &s, quint64 id)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Removed first, under the server's mutex, so that no lane can attach any more and stop()
        // does not meet a device that is already freed.
        handles.erase(id);
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    s->closed = true;
    // A read may be waiting with busy at 1. Killing the handle wakes it, and the wait below lets
    // go of the mutex so that its leave() can get in. Waiting without the kill could last as long
    // as the read.
    detail::killHandle(s->dev);
    s->idle.wait(lock, [&] { return s->busy == 0; });
    lock.unlock();
    hid_close(s->dev);
}

// Runs on the connection's own thread, one request after the other, until the client's end closes
// or stop() shuts it down. A connection serves at most one handle at a time, as its write lane or
// its read lane.
void sim::BusServer::Impl::serve(Connection *c)
{
    const int fd = c->fd;
    std::vector<char> buffer(MaxReport + 4096);
    std::shared_ptr<Served> owned; // this connection is the write lane of this handle
    quint64 ownedId = 0;
    std::shared_ptr<Served> attached; // or its read lane
    std::vector<unsigned char> report(MaxReport);

    for (;;) {
        Request request;
        const ssize_t size = receiveParts(fd, &request, sizeof(request), buffer.data(), buffer.size());
        if (size < 0)
            break;
        // No copy is made: body is valid until the next receive and has no terminating NUL.
        const QByteArray body = QByteArray::fromRawData(buffer.data(), static_cast<int>(size));
        switch (request.op) {
        case OpEnumerate: {
            QJsonArray list;
            hid_device_info *all
                = hid_enumerate(static_cast<unsigned short>(request.a), static_cast<unsigned short>(request.b));
            for (hid_device_info *e = all; e; e = e->next)
                list.append(toJson(withPlacement(fromInfo(e))));
            hid_free_enumeration(all);
            reply(fd, 0, 0, QJsonDocument(list).toJson(QJsonDocument::Compact));
            break;
        }
        case OpOpen:
        case OpOpenPath: {
            if (owned || attached) {
                reply(fd, -1, EBUSY, "This connection already serves a handle");
                break;
            }
            hid_device *dev = nullptr;
            if (request.op == OpOpenPath) {
                // The deep copy adds the terminating NUL that hid_open_path() needs and body
                // lacks.
                dev = hid_open_path(QByteArray(body.constData(), body.size()).constData());
            } else {
                const std::wstring serial = QString::fromUtf8(body).toStdWString();
                dev = hid_open(static_cast<unsigned short>(request.a), static_cast<unsigned short>(request.b),
                    request.flags & 1 ? serial.c_str() : nullptr);
            }
            // Taken at once, before building the answer can change it.
            const int e = errno;
            if (!dev) {
                reply(fd, -1, e, QString::fromWCharArray(hid_error(nullptr)).toUtf8());
                break;
            }
            owned = adopt(dev, c->pid);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ownedId = nextId++;
                handles[ownedId] = owned;
            }
            const QJsonObject opened { { QStringLiteral("id"), QString::number(ownedId) },
                { QStringLiteral("token"), QString::number(owned->token) },
                { QStringLiteral("interface"), toJson(withPlacement(fromInfo(hid_get_device_info(dev)))) } };
            reply(fd, 0, 0, QJsonDocument(opened).toJson(QJsonDocument::Compact));
            break;
        }
        case OpAttach: {
            std::shared_ptr<Served> s;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto it = handles.find(request.id);
                // Attaching takes the right id, the random token and the same process that opened
                // the handle.
                if (it != handles.end() && it->second->token == request.token && it->second->pid == c->pid)
                    s = it->second;
            }
            if (!s || owned || attached) {
                reply(fd, -1, EINVAL, "No such handle");
                break;
            }
            // The shared pointer keeps the Served object alive after the write lane has closed the
            // device; enter() then fails and the read lane gets an error.
            attached = s;
            reply(fd, 0, 0);
            break;
        }
        case OpWrite: {
            Served *s = owned.get();
            if (!s || !s->enter()) {
                reply(fd, -1, 0, "Device disconnected");
                break;
            }
            detail::setWriterPid(c->pid);
            const int n = hid_write(
                s->dev, reinterpret_cast<const unsigned char *>(body.constData()), static_cast<size_t>(body.size()));
            // Fetched before leave(), because after it a closing thread may free the device.
            const QByteArray text = n < 0 ? QString::fromWCharArray(hid_error(s->dev)).toUtf8() : QByteArray();
            s->leave();
            reply(fd, n, 0, text);
            break;
        }
        case OpRead: {
            // A connection that opened a handle may also read from it directly, without attaching
            // a second one.
            Served *s = attached ? attached.get() : owned.get();
            if (!s || !s->enter()) {
                reply(fd, -1, 0, "Device disconnected");
                break;
            }
            // A request of -1 becomes 0 and one of 70000 becomes 65536, so the read stays inside
            // report.
            const size_t length = static_cast<size_t>(std::clamp<qint32>(request.a, 0, MaxReport));
            const int n = hid_read_timeout(s->dev, report.data(), length, request.b);
            // A report is sent straight from the report buffer, which this thread does not refill
            // before the reply has gone out.
            const QByteArray answer = n > 0 ? QByteArray::fromRawData(reinterpret_cast<const char *>(report.data()), n)
                : n < 0                     ? QString::fromWCharArray(hid_error(s->dev)).toUtf8()
                                            : QByteArray();
            s->leave();
            reply(fd, n, 0, answer);
            break;
        }
        case OpNode:
            reply(fd, 0, 0, QFile::encodeName(Bus::instance().nodeOf(QFile::decodeName(body))));
            break;
        case OpClose:
            if (owned) {
                closeServed(owned, ownedId);
                // Without the reset the handle would be closed a second time when the loop ends.
                // With it, the connection may open another one.
                owned.reset();
            }
            reply(fd, 0, 0);
            break;
        case OpState:
            reply(fd, 0, 0, Bus::instance().stateJson());
            break;
        default:
            reply(fd, -1, EINVAL, "Unknown request");
            break;
        }
    }
    // Covers a client that ended without a close request.
    if (owned)
        closeServed(owned, ownedId);
    // Must stay the last step: from here on reap() may join the thread and close the descriptor.
    c->done = true;
}

// The caller must hold the mutex. It runs when a new client is accepted, so finished connections
// stay in the list until then or until stop().
void sim::BusServer::Impl::reap()
{
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            ::close((*it)->fd);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void sim::BusServer::Impl::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        // An interrupted poll() leaves both revents at 0, so the checks below fall through to
        // another round.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listening socket, so a waiting client cannot delay the stop.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ucred peer {};
        socklen_t len = sizeof(peer);
        // The folder already keeps other users out; the credentials say so twice
        // and name the client process for the frame record.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) {
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        reap();
        // A client may be accepted after stop() has set the flag; it is turned away.
        if (stopping) {
            ::close(fd);
            return;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->pid = peer.pid;
        Connection *raw = c.get();
        // The thread gets the plain pointer because c is moved into the list next; the object
        // itself stays where it is. stop() cannot see the list between the two steps, as the mutex
        // is held.
        c->thread = std::thread([this, raw] { serve(raw); });
        connections.push_back(std::move(c));
    }
}

bool sim::BusServer::Impl::listen(QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
        return false;
    };
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un addr {};
    if (static_cast<size_t>(path.size()) >= sizeof(addr.sun_path))
        return fail(QStringLiteral("socket path too long: ") + socketPath);
    listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // bind() creates the socket file and fails if the path already exists.
    if (bind(listenFd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(listenFd, 64) != 0)
        return fail(socketPath + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    wakeFd = eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Started last, since acceptLoop() reads both descriptors without a lock.
    acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

sim::BusServer::BusServer() = default;

sim::BusServer::~BusServer()
{
    stop();
}

// Serves in a new temporary folder, which stop() removes again.
bool sim::BusServer::start(QString *error)
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/flux-simbus-XXXXXX"));
    // mkdtemp() writes the chosen name over the XXXXXX, so pattern holds the real folder
    // afterwards.
    if (!mkdtemp(pattern.data())) { // mode 0700
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QString folder = QFile::decodeName(pattern);
    if (!start(folder + QStringLiteral("/bus"), error)) {
        QDir().rmdir(folder);
        return false;
    }
    // Set only on this path: a folder that the caller chose is left in place.
    d->madeFolder = folder;
    return true;
}

bool sim::BusServer::start(const QString &socketPath, QString *error)
{
    if (d) {
        if (error)
            *error = QStringLiteral("already serving");
        return false;
    }
    if (!detail::claimLocalBus()) {
        if (error)
            *error = QStringLiteral("this process is a client of the shared bus (%1 is set)").arg(BusVariable);
        return false;
    }
    struct stat st
    {
    };
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).absolutePath());
    // lstat() does not follow a symbolic link, so a link to a folder is refused. Mode 0700 passes;
    // 0750 does not, since 0750 & 077 leaves 050.
    if (lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()
        || (st.st_mode & 077) != 0) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(QFile::decodeName(folder));
        return false;
    }
    auto impl = std::make_unique<Impl>();
    impl->socketPath = socketPath;
    if (!impl->listen(error))
        return false;
    // Stored only after listening has worked, so a failed start leaves isRunning() false.
    d = std::move(impl);
    return true;
}

// The order matters: end the acceptor so that no client is added, wake and end the lanes, join
// their threads, then release descriptors, socket file and folder. Without a running server it
// does nothing.
void sim::BusServer::stop()
{
    if (!d)
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    const quint64 one = 1;
    if (::write(d->wakeFd, &one, sizeof(one)) < 0) {
        // An eventfd write fails only on overflow, which one write cannot reach.
    }
    d->acceptor.join();
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Reads waiting on the dongles wake, then every lane sees its end.
        for (const auto &h : d->handles)
            detail::killHandle(h.second->dev);
        // Shut down and not closed: a thread blocked in a receive sees the end of the connection,
        // while the descriptor stays reserved until it is joined.
        for (const auto &c : d->connections)
            shutdown(c->fd, SHUT_RDWR);
        // Moved out so that the threads are joined without the mutex; closeServed() needs it on
        // their way out, and holding it here would deadlock.
        connections.swap(d->connections);
    }
    for (auto &c : connections) {
        c->thread.join();
        ::close(c->fd);
    }
    ::close(d->listenFd);
    ::close(d->wakeFd);
    QFile::remove(d->socketPath);
    if (!d->madeFolder.isEmpty())
        QDir().rmdir(d->madeFolder);
    d.reset();
}

bool sim::BusServer::isRunning() const
{
    return d != nullptr;
}

QString sim::BusServer::socketPath() const
{
    return d ? d->socketPath : QString();
}

// Returns a copy of base that makes a child process a client of this bus. When no server runs the
// variable is set empty, and such a child uses a bus of its own.
QProcessEnvironment sim::BusServer::clientEnvironment(const QProcessEnvironment &base) const
{
    QProcessEnvironment env = base;
    env.insert(QString::fromLatin1(BusVariable), socketPath());
    return env;
}
