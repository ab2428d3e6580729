// A small client of the shared simulated bus for tst_simbus: plain hidapi
// calls, the way the tool makes them, from a process of its own.
//
//   simbus-client enumerate
//       one line per interface: "<path> <usb serial>"
//   simbus-client open PATH
//       "opened", or "refused <errno> <hid_error text>" and exit 1
//   simbus-client exchange PATH COUNT FRAMES [LOCKFILE]
//       COUNT exchanges, each a file (begin, FRAMES data frames, end) followed
//       by a serial-number query whose answer must come back; with LOCKFILE,
//       each exchange holds an flock on it. Prints "done", exit 1 on a fault.
//   simbus-client hold PATH
//       begins a file, prints "begun", ends it after a line on standard input.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <hidapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QByteArray request(int command, const QByteArray &payload)
{
    QByteArray f(1024, '\0');
    auto put = [&](int offset, int v) {
        for (int i = 0; i < 4; ++i)
            f[offset + i] = static_cast<char>((static_cast<quint32>(v) >> (8 * i)) & 0xFF);
    };
    put(0, 0x12);
    put(4, command);
    put(36, payload.size());
    f.replace(48, payload.size(), payload);
    return f.left(1024);
}

int word(const unsigned char *f, int offset)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<quint32>(f[offset + i]) << (8 * i);
    return static_cast<int>(v);
}

bool send(hid_device *h, int command, const QByteArray &payload)
{
    const QByteArray f = request(command, payload);
    return hid_write(h, reinterpret_cast<const unsigned char *>(f.constData()), 1024) == 1024;
}

int fail(const char *what)
{
    std::printf("fault: %s\n", what);
    return 1;
}

// Reports another process's exchanges left in this handle's queue are not ours.
void drain(hid_device *h)
{
    unsigned char buf[1024];
    while (hid_read_timeout(h, buf, sizeof(buf), 0) > 0) { }
}

// Payload of data frame `frame` of exchange `exchange` of this process: what
// tst_simbus computes to check the dongle's digest.
QByteArray payloadFor(qint64 pid, int exchange, int frame)
{
    return QByteArray::number(pid) + '/' + QByteArray::number(exchange) + '/' + QByteArray::number(frame);
}

int exchange(hid_device *h, int count, int frames, const char *lockPath)
{
    const int lockFd = lockPath ? ::open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (lockPath && lockFd < 0)
        return fail("lock file");
    const qint64 pid = getpid();
    for (int i = 0; i < count; ++i) {
        if (lockFd >= 0 && flock(lockFd, LOCK_EX) != 0)
            return fail("lock");
        drain(h);
        const QByteArray name = "c" + QByteArray::number(pid) + "-" + QByteArray::number(i);
        if (!send(h, 0x1009, "/tmp/" + name))
            return fail("begin");
        for (int j = 0; j < frames; ++j)
            if (!send(h, 0x100B, payloadFor(pid, i, j)))
                return fail("data");
        if (!send(h, 0x100A, name) || !send(h, 0x2002, {}))
            return fail("end");
        unsigned char answer[1024];
        const int n = hid_read_timeout(h, answer, sizeof(answer), 2000);
        if (n < 48 || word(answer, 8) != 0x0260)
            return fail("answer");
        if (lockFd >= 0)
            flock(lockFd, LOCK_UN);
    }
    std::printf("done\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    hid_init();
    if (command == "enumerate") {
        hid_device_info *all = hid_enumerate(0, 0);
        for (hid_device_info *e = all; e; e = e->next)
            std::printf("%s %ls\n", e->path, e->serial_number ? e->serial_number : L"");
        hid_free_enumeration(all);
        return 0;
    }
    if (argc < 3)
        return 2;
    errno = 0;
    hid_device *h = hid_open_path(argv[2]);
    if (!h) {
        std::printf("refused %d %ls\n", errno, hid_error(nullptr));
        return 1;
    }
    int result = 0;
    if (command == "open") {
        std::printf("opened\n");
    } else if (command == "exchange" && argc >= 5) {
        result = exchange(h, std::atoi(argv[3]), std::atoi(argv[4]), argc >= 6 ? argv[5] : nullptr);
    } else if (command == "hold") {
        if (!send(h, 0x1009, "/tmp/held"))
            return fail("begin");
        std::printf("begun\n");
        std::string line;
        std::getline(std::cin, line);
        if (!send(h, 0x100A, "held"))
            return fail("end");
        std::printf("done\n");
    } else {
        result = 2;
    }
    hid_close(h);
    hid_exit();
    return result;
}
