#include "DongleLock.h"

#include "HidNode.h"

#include <QFile>

DongleLock::DongleLock(const QByteArray &devicePath)
    : path(devicePath)
{
}

DongleLock::~DongleLock() = default;

LockAttempt DongleLock::tryLock()
{
    if (!node) {
        const QByteArray file = hidDeviceNode(path);
        if (file.isEmpty()) {
            LockAttempt none;
            none.outcome = LockAttempt::Unusable;
            none.message
                = QStringLiteral("The dongle at %1 has no device node to lock.").arg(QString::fromLocal8Bit(path));
            return none;
        }
        node = std::make_unique<FileLock>(QFile::decodeName(file), FileLock::Target::ExistingNode);
    }
    LockAttempt attempt = node->tryLock();
    if (attempt.outcome == LockAttempt::HeldElsewhere)
        attempt.message = QStringLiteral("The dongle at %1 is in use by %2.")
                              .arg(QString::fromLocal8Bit(path), attempt.holder.text());
    return attempt;
}

void DongleLock::unlock()
{
    if (node)
        node->unlock();
}
