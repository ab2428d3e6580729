#pragma once

#include "Destination.h"
#include "RotationStrategy.h"

#include <QFile>
#include <QSharedPointer>
#include <QTextStream>

#include <functional>

namespace FluxLog {

// A UTF-8 text file, flushed after every line, rotated by its policy.
class FileDestination : public Destination
{
public:
    FileDestination(const QString &filePath, const QSharedPointer<RotationStrategy> &rotation);
    void write(const QString &line, Level level) override;
    bool isValid() override;

private:
    QIODevice::OpenMode openMode() const;
    // Closes the file, runs whileClosed (a rotation, or nothing), opens it
    // again under the same name and reattaches stream and rotation policy.
    void reopen(const std::function<void()> &whileClosed);

    QFile file;
    QTextStream stream;
    QSharedPointer<RotationStrategy> rotation;
    // The last line could not be written whole (disk full).
    bool writeFailed = false;
};

} // namespace FluxLog
