#include "CommandLine.h"
#include "FluxLog.h"
#include "Fonts.h"
#include "GuiResourcesPreload.h"
#include "ImagePreload.h"
#include "Language.h"
#include "MainWindow.h"
#include "ProgramLog.h"
#include "QuitOnSignals.h"
#include "ResetFolder.h"
#include "SingleWindow.h"
#include "StandardDescriptors.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    openMissingStandardDescriptors();
    if (const std::optional<int> answered = answerInformationOptions(argc, argv))
        return *answered;
    // Nothing here draws through OpenGL. Without this, Qt readies every
    // top-level widget for it, which on X11 loads the GL driver before the
    // first paint: half the time from start to the window showing.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    // Beside everything up to the window's first paint.
    const ImagePreload watermark(MainWindow::watermarkImage());
#ifndef Q_OS_WIN
    installFontSubstitutions();
#endif
    // Beside the single-window check, the log and the window's construction.
    const GuiResourcesPreload guiResources;
    QCoreApplication::setApplicationName(QStringLiteral("Fluxmender"));
    // The desktop matches the window to its desktop file (and icon) by this
    // name; on Wayland it is the window's app id.
    QGuiApplication::setDesktopFileName(QStringLiteral(FLUX_APP_ID));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // A second start brings the running window forward and ends here,
    // before it touches the log file or the dongle.
    MainWindow *shown = nullptr;
    SingleWindow single;
    if (single.handOverToRunningWindow([&shown] {
            if (shown)
                shown->bringForward();
        }))
        return 0;
    loadTranslator(&app);
    // A desktop session ends its programs with SIGTERM; quitting normally keeps the log complete.
    callOnQuitSignals(&app, [](int) { QCoreApplication::quit(); });

    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.addDestination(FluxLog::createDebugOutputDestination());
    addProgramLogFile();
    // A reset folder a killed run left behind holds the network's secrets.
    ResetFolder::removeAbandoned();

    FLOG_DEBUG() << "**********************Application start**********************";
    FLOG_INFO() << single.outcome();

    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        shown = &window;
        exitCode = app.exec();
        shown = nullptr;
    }
    // Lines queued when the event loop returned are written before we exit.
    logger.flush(5000);
    return exitCode;
}
