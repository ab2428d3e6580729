/*
 * Builds the concrete destinations behind the Destination interface and picks the rotation policy
 * that a file destination works with.
 */
#include "Destination.h"

#include "DebugOutputDestination.h"
#include "FileDestination.h"
#include "RotationStrategy.h"

namespace FluxLog {

Destination::~Destination() = default;

DestinationPtr createDebugOutputDestination()
{
    return DestinationPtr(new DebugOutputDestination);
}

DestinationPtr createFileDestination(
    const QString &filePath, RotationOption rotation, qint64 maximumSize, int oldLogsToKeep)
{
    QSharedPointer<RotationStrategy> strategy;
    if (rotation == RotationEnabled) {
        auto sizeStrategy = QSharedPointer<SizeRotationStrategy>::create();
        // Both limits are set before FileDestination is built, because its constructor already
        // opens the file and consults the policy.
        sizeStrategy->setMaximumSize(maximumSize);
        sizeStrategy->setBackupCount(oldLogsToKeep);
        strategy = sizeStrategy;
    } else {
        // FileDestination calls its policy without a null check, so "no rotation" needs an object
        // too.
        strategy = QSharedPointer<NullRotationStrategy>::create();
    }
    return DestinationPtr(new FileDestination(filePath, strategy));
}

} // namespace FluxLog
