#include "ProgramLog.h"

#include "FluxLog.h"
#include "PrivateFolder.h"
#include "Staging.h"

void addProgramLogFile()
{
    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.setLevel(FluxLog::Trace);
    const QString folder = dataFolder();
    // Another user who can write the data folder could swap the log for a
    // link to a file of ours: then there is no log file, and the console
    // destination says why.
    const FolderCheck trusted = PrivateFolder::ensure(folder);
    if (!trusted.ok()) {
        FLOG_ERROR() << trusted.message;
        return;
    }
    logger.addDestination(FluxLog::createFileDestination(
        folder + QStringLiteral("/Fluxmender.txt"), FluxLog::RotationEnabled, 10485760, 2));
}
