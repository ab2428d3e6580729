// fluxmender-demo: the tool's real window against a simulated dongle and a
// fake adb, for trying the tool without hardware. Not installed.
//
//   fluxmender-demo            the window; choose the sample package, upgrade,
//                              collect the log, read the pairing information
//                              and reset the simulated dongle by hand; F8
//                              pulls the dongle out and puts it back
//   fluxmender-demo --script   the same, driven by a script that checks each
//                              result and exits 0 when all of them passed

#include "DemoRig.h"
#include "DemoScript.h"
#include "FluxLog.h"
#include "Fonts.h"
#include "Language.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "ProgramLog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // The folder and the environment come first: the standard paths and the
    // fake adb read them.
    bool keep = false;
    for (int i = 1; i < argc; ++i)
        keep = keep || std::strcmp(argv[i], "--keep") == 0;
    DemoRig rig(keep);
    if (!rig.isValid()) {
        std::fprintf(stderr, "fluxmender-demo: cannot create a work folder\n");
        return 1;
    }
    rig.prepareEnvironment();

    QApplication app(argc, argv);
    installFontSubstitutions();
    QCoreApplication::setApplicationName(QStringLiteral("Fluxmender"));
    QGuiApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Fluxmender window against a simulated dongle."));
    parser.addHelpOption();
    const QCommandLineOption scriptOption(
        QStringLiteral("script"), QStringLiteral("Drive the window through every operation and check the results."));
    const QCommandLineOption packageOption(QStringLiteral("package"), QStringLiteral("The firmware package to offer."),
        QStringLiteral("file"), QStringLiteral(FLUX_DEMO_PACKAGE));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Keep the work folder afterwards."));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("With --script: give up after this many seconds."), QStringLiteral("seconds"),
        QStringLiteral("55"));
    parser.addOptions({ scriptOption, packageOption, keepOption, timeoutOption });
    parser.process(app);
    const bool scripted = parser.isSet(scriptOption);

    // The tool's own start-up keeps its translator until the process ends;
    // the demo owns one, so that a leak check of the demo's run stays clean.
    // Qt's own catalogue first (its file dialog and standard buttons in the
    // interface's language), as the tool loads it; the application owns it.
    const int language = userInterfaceLanguage();
    const bool qtCatalogue = loadQtTranslator(&app, language);
    QTranslator translator;
    translator.load(catalogueForLanguage(language));
    QCoreApplication::installTranslator(&translator);

    if (const DemoRig::SetUp ready = rig.setUp(parser.value(packageOption)); !ready.ok()) {
        std::fprintf(stderr, "fluxmender-demo: %s\n", qPrintable(ready.message));
        return 1;
    }

    // Only the log file: the script's own lines are what a terminal shows.
    addProgramLogFile();
    FluxLog::Logger &logger = FluxLog::Logger::instance();
    FLOG_DEBUG() << "**********************Application start**********************";

    std::printf("demo: work folder %s\n", qPrintable(rig.path()));
    std::printf("demo: sample package %s\n", qPrintable(rig.packagePath()));
    std::fflush(stdout);

    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        // Listening to the worker before the dongle arrives, so that every
        // status code is printed.
        DemoScript script(window, rig);
        const PlugKey plugKey(rig);
        rig.plugDongle();
        std::printf(
            "demo: simulated dongle plugged in (version %s); F8 pulls it out and puts it back\n", DemoRig::oldVersion);
        std::fflush(stdout);
        if (scripted) {
            script.expectQtTexts(language == LANGUAGE_CHINESE_SIMPLIFIED, qtCatalogue);
            QDesktopServices::setUrlHandler(QStringLiteral("file"), &script, "openUrl");
            QTimer::singleShot(0, &script, &DemoScript::start);
            const int seconds = parser.value(timeoutOption).toInt();
            QTimer::singleShot(seconds * 1000, &app, [seconds] {
                std::printf("demo: FAILED: not finished within %d s\n", seconds);
                std::fflush(stdout);
                QCoreApplication::exit(1);
            });
        }
        exitCode = app.exec();
        if (scripted)
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    logger.flush(5000);
    if (keep)
        std::printf("demo: work folder kept: %s\n", qPrintable(rig.path()));
    return exitCode;
}
