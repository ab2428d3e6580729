#include "FluxLog.h"
#include "Fonts.h"
#include "Language.h"
#include "MainWindow.h"
#include "QuitOnSignals.h"
#include "Staging.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    installFontSubstitutions();
#endif
    QCoreApplication::setApplicationName(QStringLiteral("Fluxmender"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    loadTranslator(&app);
    // A desktop session ends its programs with SIGTERM; quitting normally keeps the log complete.
    callOnQuitSignals(&app, &QCoreApplication::quit);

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
