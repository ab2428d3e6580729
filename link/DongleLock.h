#pragma once

#include "FileLock.h"

#include <QByteArray>

#include <memory>

// One conversation per dongle, whoever talks to it: every process that
// exchanges frames with a dongle holds this lock for the length of the
// exchange or operation (the window's connection query and operations, each
// command of the command line); polling for a dongle takes none. The lock is
// a FileLock on the dongle's device node (hidDeviceNode), which every process
// that may open the dongle can open too: so it holds against another user, a
// sudo, cron or su, a second session, whatever their environment, and no
// folder is needed for it.
class DongleLock
{
public:
    explicit DongleLock(const QByteArray &devicePath);
    ~DongleLock();

    // As FileLock's. Unusable when the dongle has no node to lock or its node
    // cannot be opened (it left a moment ago). The node is looked up here,
    // at the first attempt, not when the object is made.
    [[nodiscard]] LockAttempt tryLock();
    void unlock();
    bool isLocked() const { return node && node->isLocked(); }
    // False once the dongle's node has been made anew (the dongle left and
    // came back, as after an upgrade's restart): the lock no longer holds it.
    bool holdsCurrentNode() const { return node && node->coversPath(); }
    QByteArray devicePath() const { return path; }

private:
    QByteArray path;
    std::unique_ptr<FileLock> node;
};
