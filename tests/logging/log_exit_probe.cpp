// Logs a number of lines into a file and ends at once, in the way named on
// the command line: log_exit_probe FILE LINES MODE, MODE one of "return",
// "exit-from-thread", "static-destructor".

#include "FluxLog.h"

#include <QString>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool logFromStaticDestructor = false;

// Made before the logger, so destroyed after the logger's exit step.
struct LogsAtStaticDestruction
{
    ~LogsAtStaticDestruction()
    {
        if (logFromStaticDestructor) {
            FLOG_INFO() << "from a static destructor";
        }
    }
} logsAtStaticDestruction;

void logLines(int lines)
{
    for (int i = 0; i < lines; ++i)
        FLOG_DEBUG() << "probe line" << i << QStringLiteral("payload");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.setLevel(FluxLog::Trace);
    logger.addDestination(
        FluxLog::createFileDestination(QString::fromLocal8Bit(argv[1]), FluxLog::RotationDisabled, 0, 0));
    const int lines = std::atoi(argv[2]);
    const char *mode = argv[3];
    if (std::strcmp(mode, "exit-from-thread") == 0) {
        std::thread worker([lines] {
            logLines(lines);
            std::exit(0);
        });
        worker.join();
        return 1; // not reached
    }
    logFromStaticDestructor = std::strcmp(mode, "static-destructor") == 0;
    logLines(lines);
    return 0;
}
