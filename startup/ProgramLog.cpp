#include "ProgramLog.h"

#include "FluxLog.h"
#include "Staging.h"

#include <QDir>

void addProgramLogFile()
{
    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.setLevel(FluxLog::Trace);
    const QString folder = dataFolder();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    logger.addDestination(FluxLog::createFileDestination(
        folder + QStringLiteral("/Fluxmender.txt"), FluxLog::RotationEnabled, 10485760, 2));
}
