// Renders the tool's windows offscreen into PNG files, one language per run:
//
//   fluxmender-screenshots <output-folder> en|zh
//
// The main window disconnected, connected (a simulated dongle is plugged) and
// with a dongle it may not open (the note under the status), the three pages
// of the update card, the tip card with and without OK, and the question
// asked before a factory reset.
// It runs against the simulated dongle, so no hardware is needed.

#include "DongleUpdateDialog.h"
#include "Fonts.h"
#include "Language.h"
#include "MainWindow.h"
#include "SimDongle.h"
#include "TipDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QDir outputDir;
QString language;
bool allSaved = true;

void save(QWidget *widget, const QString &name)
{
    const QString path = outputDir.filePath(name + '-' + language + ".png");
    if (!widget->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        allSaved = false;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// Spins the event loop until `done` holds or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void settle(QWidget *widget)
{
    widget->show();
    QCoreApplication::processEvents();
}

bool mainWindowShots()
{
    MainWindow window;
    settle(&window);
    auto *status = window.findChild<QLabel *>("label_bottom_msg");
    const QString disconnected = status->text();
    save(&window, "main-disconnected");

    auto dongle = sim::Bus::instance().plug(sim::Interface {});
    dongle->setHardwareInfo("3c:6a:2c:10:4f:a2", "V1.2.0");
    dongle->setSerialNumber("FM2301A0042");
    dongle->setMcuVersion("MCU-2.1");
    if (!waitFor([&] { return status->text() != disconnected; }, 10000)) {
        std::fprintf(stderr, "the simulated dongle was not reported as connected\n");
        return false;
    }
    QCoreApplication::processEvents();
    save(&window, "main-connected");

    // The same dongle without the udev rule: it enumerates, opens fail.
    sim::Bus::instance().unplug(dongle);
    if (!waitFor([&] { return status->text() == disconnected; }, 10000)) {
        std::fprintf(stderr, "the simulated dongle was not reported as gone\n");
        return false;
    }
    dongle->setOpenError(EACCES);
    sim::Bus::instance().plug(sim::Interface {}, dongle);
    auto *note = window.findChild<QLabel *>("label_status_note");
    if (!waitFor([&] { return note && note->isVisible() && !note->text().isEmpty(); }, 10000)) {
        std::fprintf(stderr, "the refused open was not shown\n");
        return false;
    }
    QCoreApplication::processEvents();
    save(&window, "main-permission-denied");
    sim::Bus::instance().unplug(dongle);
    window.hide();
    return true;
}

bool updateCardShots()
{
    DongleUpdateDialog card;
    card.reset();
    card.updateProgress(350, 1000);
    settle(&card);
    save(&card, "update-progress");

    card.updateFail(3);
    QCoreApplication::processEvents();
    save(&card, "update-failure");

    card.dongleDismiss();
    QCoreApplication::processEvents();
    save(&card, "update-dongle-lost");

    auto *stack = card.findChild<QStackedWidget *>("stackedWidget");
    card.updateSuccess();
    if (!waitFor([&] { return stack->currentWidget()->objectName() == "page_success"; }, 3000)) {
        std::fprintf(stderr, "the success page did not come up\n");
        return false;
    }
    save(&card, "update-success");
    card.hide(); // before the card would close itself
    return true;
}

void tipShots()
{
    TipDialog tip;
    QTimer::singleShot(0, &tip, [&] {
        save(&tip, "tip-ok");
        tip.reject();
    });
    tip.showMessage(QCoreApplication::translate("MainWindow", "file is not exist"), TipOk::Shown);

    QTimer::singleShot(0, &tip, [&] {
        save(&tip, "tip-wait");
        tip.reject();
    });
    tip.showMessage(QCoreApplication::translate("MainWindow", "waitting Log"), TipOk::Hidden);

    QTimer::singleShot(0, &tip, [&] {
        save(&tip, "reset-confirm");
        tip.reject();
    });
    tip.askConfirmation(QCoreApplication::translate("MainWindow", "str_reset_confirm"));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || (qstrcmp(argv[2], "en") != 0 && qstrcmp(argv[2], "zh") != 0)) {
        std::fprintf(stderr, "usage: %s <output-folder> en|zh\n", argv[0]);
        return 2;
    }
    outputDir.setPath(QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1])));
    language = QString::fromLatin1(argv[2]);
    if (!QDir().mkpath(outputDir.path()))
        return 1;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Keep the worker's data folder and the settings away from the user's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    QDir::setCurrent(home.path());

    QApplication app(argc, argv);
    QApplication::setApplicationName("Fluxmender");
    installFontSubstitutions();
    QTranslator translator;
    translator.load(catalogueForLanguage(language == "zh" ? LANGUAGE_CHINESE_SIMPLIFIED : LANGUAGE_ENGLISH_US));
    QCoreApplication::installTranslator(&translator);

    const bool ok = mainWindowShots() && updateCardShots();
    tipShots();
    // The worker is never stopped; leave without unwinding its thread.
    std::fflush(stdout);
    std::_Exit(ok && allSaved ? 0 : 1);
}
