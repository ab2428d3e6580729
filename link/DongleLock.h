#pragma once

#include "FileLock.h"

#include <QByteArray>
#include <QString>

// One conversation per dongle: every process of this user that exchanges
// frames with a dongle holds its lock for the length of the exchange or
// operation (the window's connection query and operations, each command of
// the command line); polling for a dongle takes none. One lock file per
// dongle, named after its device path, in the user's runtime folder.
class DongleLock
{
public:
    explicit DongleLock(const QByteArray &devicePath);

    // As FileLock's. Without a usable lock folder nothing can be locked:
    // tryLock() and lock() fail and holder() says why.
    bool tryLock();
    bool lock(int timeoutMs);
    void unlock() { file.unlock(); }
    bool isLocked() const { return file.isLocked(); }
    QString holder() const;

    // The folder of the lock files: $XDG_RUNTIME_DIR, or a folder of this
    // user's in the temporary folder (0700) when it is not set; empty when
    // that folder is not a real directory owned by the user and closed to
    // others (`problem`, when given, then says why).
    static QString lockFolder(QString *problem = nullptr);
    // The lock file of a dongle's device path.
    static QString lockFilePath(const QByteArray &devicePath);

private:
    FileLock file;
    QString folderProblem;
};
