#include "ProgramLog.h"

#include "FileLock.h"
#include "FluxLog.h"
#include "Places.h"

namespace {
// More command lines at once than a service desk has dongles on one machine
// would be unusual; past this many, a process logs to no file.
constexpr int logFileSlots = 16;

QString slotFile(const QString &folder, const QString &base, int slot)
{
    const QString suffix = slot == 0 ? QString() : QStringLiteral("-%1").arg(slot + 1);
    return folder + QLatin1Char('/') + base + suffix + QStringLiteral(".txt");
}
} // namespace

ProgramLogFile addProgramLogFile(ProgramLogName name)
{
    // The lock of the file this process writes: held until the process ends,
    // however it ends (the kernel lets go then); never deleted, so that no
    // line written at exit outlives it.
    static FileLock *logFileLock = nullptr;
    ProgramLogFile result;
    if (logFileLock) {
        result.path = logFileLock->path().chopped(int(sizeof(".lock") - 1)); // already set up
        return result;
    }

    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.setLevel(FluxLog::Trace);
    const QString folder = dataFolder();
    // Another user who can write the data folder could swap the log for a
    // link to a file of ours: then there is no log file, and the console
    // destination says why.
    const FolderCheck trusted = PrivateFolder::ensure(folder);
    if (!trusted.ok()) {
        FLOG_ERROR() << trusted.message;
        result.outcome = ProgramLogFile::Outcome::FolderRefused;
        result.sentence = trusted.message;
        return result;
    }
    const QString base
        = name == ProgramLogName::Window ? QStringLiteral("Fluxmender") : QStringLiteral("fluxmender-cli");
    for (int slot = 0; slot < logFileSlots; ++slot) {
        const QString file = slotFile(folder, base, slot);
        auto *lock = new FileLock(file + QStringLiteral(".lock"));
        if (!lock->tryLock().ok()) {
            delete lock;
            continue;
        }
        logFileLock = lock;
        logger.addDestination(FluxLog::createFileDestination(file, FluxLog::RotationEnabled, 10485760, 2));
        result.path = file;
        return result;
    }
    FLOG_WARN() << "every log file of" << base << "is in use; this process keeps no log file";
    result.outcome = ProgramLogFile::Outcome::AllInUse;
    result.sentence = QStringLiteral("All %1 log files in %2 (%3.txt to %3-%1.txt) are in use by other runs; this "
                                     "run keeps no log.")
                          .arg(logFileSlots)
                          .arg(folder, base);
    return result;
}
