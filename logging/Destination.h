#pragma once

#include "Level.h"

#include <QSharedPointer>
#include <QString>

namespace FluxLog {

// A receiver of finished log lines. Called only on the logger's writer thread,
// with the logger's mutex held, so implementations need no lock of their own.
class Destination
{
public:
    virtual ~Destination();
    virtual void write(const QString &line, Level level) = 0;
    // Whether the destination is able to write.
    virtual bool isValid() = 0;
};

using DestinationPtr = QSharedPointer<Destination>;

enum RotationOption {
    RotationDisabled = 0,
    RotationEnabled = 1,
};

DestinationPtr createDebugOutputDestination();
DestinationPtr createFileDestination(
    const QString &filePath, RotationOption rotation, qint64 maximumSize, int oldLogsToKeep);

} // namespace FluxLog
