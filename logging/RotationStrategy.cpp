/*
 * Keeps a running byte count for the log file and, once it passes the maximum, shifts the numbered
 * backups up by one and moves the file to ".1". attachFile sets the count, countMessage adds to it
 * and needsRotation compares it. rotate leaves the count alone, so attachFile has to follow with
 * the reopened file's size, or needsRotation goes on answering true.
 */
#include "RotationStrategy.h"

#include "Utf8.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace FluxLog {

namespace {
// Rotation trouble cannot go through the logger (we are inside it), so it goes
// to standard error, a line of its own.
void report(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

RotationStrategy::~RotationStrategy() = default;

void SizeRotationStrategy::attachFile(const QString &name, qint64 size)
{
    fileName = name;
    currentSizeBytes = size;
}

void SizeRotationStrategy::countMessage(const QString &line)
{
    currentSizeBytes += utf8Length(line);
}

bool SizeRotationStrategy::needsRotation()
{
    // Strictly greater: with a maximum of 100, a count of 100 stays and 101 rotates.
    return currentSizeBytes > maximumSize;
}

QIODevice::OpenMode SizeRotationStrategy::openModeFlag()
{
    return QIODevice::Append;
}

bool SizeRotationStrategy::removeFile(const QString &path)
{
    return QFile::remove(path);
}

bool SizeRotationStrategy::fileExists(const QString &path)
{
    return QFile::exists(path);
}

bool SizeRotationStrategy::renameFile(const QString &from, const QString &to)
{
    return QFile::rename(from, to);
}

void SizeRotationStrategy::setMaximumSize(qint64 size)
{
    maximumSize = size;
}

void SizeRotationStrategy::setBackupCount(int count)
{
    backups = std::min(count, int(MaxBackupCount));
}

QString SizeRotationStrategy::backupName(int n) const
{
    return fileName + QLatin1Char('.') + QString::number(n);
}

void SizeRotationStrategy::rotate()
{
    if (backups <= 0) {
        if (!removeFile(fileName))
            report(QStringLiteral("FluxLog: backup delete failed ") + fileName);
        return;
    }

    int last = 0;
    // Finds the unbroken run of backups from .1 up; a gap ends it, as the free number absorbs the
    // shift. With backups at 3 and .1 to .3 present, last is 2: .2 replaces .3, then .1 becomes
    // .2.
    for (int n = 1; n <= backups; ++n) {
        if (!fileExists(backupName(n)))
            break;
        last = std::min(n, backups - 1);
    }

    // Highest number first, so that no backup is overwritten before it has itself moved up.
    for (int n = last; n >= 1; --n) {
        removeFile(backupName(n + 1));
        if (!renameFile(backupName(n), backupName(n + 1)))
            report(QStringLiteral("FluxLog: could not rename backup ") + backupName(n) + QStringLiteral(" to ")
                + backupName(n + 1));
    }

    // With a single backup the loop above does not run and the old .1 is still there;
    // QFile::rename does not overwrite, so it is removed first.
    if (fileExists(backupName(1)))
        removeFile(backupName(1));
    if (!renameFile(fileName, backupName(1)))
        report(QStringLiteral("FluxLog: could not rename log ") + fileName + QStringLiteral(" to ") + backupName(1));
}

} // namespace FluxLog
