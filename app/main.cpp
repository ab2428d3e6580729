#include "FluxLog.h"
#include "Fonts.h"
#include "Language.h"
#include "MainWindow.h"
#include "Staging.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A desktop session ends its programs with SIGTERM; turn that (and Ctrl+C in a
// terminal) into an ordinary quit so that the log is complete.
int signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}

void quitOnSignals(QCoreApplication *app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    installFontSubstitutions();
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Fluxmender"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    loadTranslator(&app);
    quitOnSignals(&app);

    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.setLevel(FluxLog::Trace);

    const QString folder = dataFolder();
    const QString logPath = folder + QStringLiteral("/Fluxmender.txt");
    // With its parents: on a fresh account ~/.local/share may not exist yet.
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    FluxLog::DestinationPtr fileDestination =
        FluxLog::createFileDestination(logPath, FluxLog::RotationEnabled, 10485760, 2);
    FluxLog::DestinationPtr debugDestination = FluxLog::createDebugOutputDestination();
    logger.addDestination(debugDestination);
    logger.addDestination(fileDestination);

    FLOG_DEBUG() << "**********************Application start**********************";

    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        exitCode = app.exec();
    }
    // Lines queued when the event loop returned are written before we exit.
    logger.flush(5000);
    return exitCode;
}
