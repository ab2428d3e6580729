#pragma once

#include "Destination.h"
#include "RotationStrategy.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <functional>

namespace FluxLog {

// A UTF-8 text file, one write per line, rotated by its policy.
//
// The file is a plain descriptor, not a QFile with a QTextStream: a QObject
// belongs to the thread that made it (start-up's), while every write, every
// rotation and every reopen after a full disk happens on the logger's writer
// thread. Nothing here has a thread of its own or posts anything anywhere,
// and after construction only the thread that calls write() touches it.
class FileDestination : public Destination
{
public:
    FileDestination(const QString &filePath, const QSharedPointer<RotationStrategy> &rotation);
    ~FileDestination() override;
    void write(const QString &line, Level level) override;
    bool isValid() override;

    FileDestination(const FileDestination &) = delete;
    FileDestination &operator=(const FileDestination &) = delete;

private:
    // Opens the file with the policy's mode and hands its name and size to
    // the policy; false if it could not be opened.
    bool open();
    void close();
    // Closes the file, runs whileClosed (a rotation), opens it again under
    // the same name and reattaches the policy.
    void reopen(const std::function<void()> &whileClosed);
    // Writes all of bytes; the number of bytes that reached the file.
    qint64 writeAll(const char *data, qint64 size);

    QString fileName;
    QByteArray encodedName;
    QSharedPointer<RotationStrategy> rotation;
    int fd = -1;
    // The encoded line, kept so that its room is reused.
    QByteArray bytes;
    // A part of the last line reached the file before it filled up, so the
    // next line written starts on a line of its own.
    bool lineCut = false;
    // The last write failed; reported once until a line goes through again.
    bool writeFailed = false;
};

} // namespace FluxLog
