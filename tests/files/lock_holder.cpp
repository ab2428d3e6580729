// Holds a lock file from another process for the lock tests: takes the lock,
// says "locked" on standard output, and lets go when standard input closes,
// or after the given milliseconds.
// Usage: lock-holder <lock file> [milliseconds]

#include "FileLock.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    FileLock lock(QString::fromLocal8Bit(argv[1]));
    if (!lock.tryLock().ok())
        return 1;
    std::puts("locked");
    std::fflush(stdout);
    if (argc == 3) {
        ::usleep(useconds_t(std::atoi(argv[2])) * 1000);
        return 0;
    }
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) { }
    return 0;
}
