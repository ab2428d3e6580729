// Renders the tool's windows offscreen into PNG files, one language per run:
//
//   fluxmender-screenshots <output-folder> en|zh
//
// The main window disconnected, connected (a simulated dongle is plugged),
// with a dongle it may not open (the note under the status) and with a
// dongle's texts too long for it (cut, the whole in the tool tip); the three
// pages of the update card; the tip card with and without OK, the question
// asked before a factory reset, the tip naming the saved log when no program
// opens its folder, and the reset's result card (short and scrolling); and
// the package dialog over the window, on the screen as it opens.
// It runs against the simulated dongle and the fake adb, so no hardware is
// needed; its home, data and config folders are temporary.

#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "Fonts.h"
#include "Language.h"
#include "MainWindow.h"
#include "SimDongle.h"
#include "TipDialog.h"
#include "UpdateThread.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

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

// The screen as the user sees it: the windows' own pictures at their places
// on a grey desktop (the offscreen platform has no screen to grab whole).
void saveScreen(const QList<QWidget *> &windows, const QString &name)
{
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    QImage screen(area.size(), QImage::Format_ARGB32);
    screen.fill(QColor(0x9A, 0xA3, 0xAE));
    QPainter painter(&screen);
    for (QWidget *window : windows)
        painter.drawPixmap(window->frameGeometry().topLeft() - area.topLeft(), window->grab());
    painter.end();
    const QString path = outputDir.filePath(name + '-' + language + ".png");
    if (!screen.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        allSaved = false;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

std::shared_ptr<sim::Dongle> plugConnected(MainWindow &window, const QByteArray &mcu, const QByteArray &serial)
{
    auto dongle = sim::Bus::instance().plug(sim::Interface {});
    dongle->setHardwareInfo("3c:6a:2c:10:4f:a2", "V1.2.0");
    dongle->setSerialNumber(serial);
    dongle->setMcuVersion(mcu);
    auto *identity = window.findChild<QLabel *>("label_hard_info");
    if (!waitFor([&] { return !identity->text().isEmpty(); }, 10000))
        return nullptr;
    QCoreApplication::processEvents();
    return dongle;
}

bool longTextShots()
{
    MainWindow window;
    settle(&window);
    QByteArray mcu = "MCU-";
    while (mcu.size() < 976)
        mcu += "0123456789ABCDEF";
    auto dongle = plugConnected(window, mcu.left(976), "FM2301A0042\r\nSN2");
    if (!dongle) {
        std::fprintf(stderr, "the simulated dongle was not reported as connected\n");
        return false;
    }
    save(&window, "main-long-texts");

    // The whole status in its tool tip, as a hover shows it.
    auto *status = window.findChild<QLabel *>("label_bottom_msg");
    const QPoint at = status->mapToGlobal(QPoint(status->width() / 2, status->height() / 2));
    QToolTip::showText(at, status->toolTip(), status);
    QWidget *tip = nullptr;
    waitFor(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->inherits("QTipLabel") && top->isVisible())
                    tip = top;
            }
            return tip != nullptr;
        },
        3000);
    if (tip)
        saveScreen({ &window, tip }, "main-long-texts-tooltip");
    QToolTip::hideText();
    sim::Bus::instance().unplug(dongle);
    window.hide();
    return true;
}

// Runs `press` and, while the window's cards are up, answers a question with
// OK and hands the first card with OK that `wanted` accepts to `shoot`.
bool cardShot(MainWindow &window, const std::function<void()> &press, const std::function<bool(TipDialog *)> &wanted,
    const std::function<void(TipDialog *)> &shoot)
{
    bool shot = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *tip = qobject_cast<TipDialog *>(QApplication::activeModalWidget());
        auto *ok = tip ? tip->findChild<QPushButton *>("btn_ok") : nullptr;
        if (!ok || !ok->isVisible())
            return;
        if (tip->findChild<QPushButton *>("btn_cancel")->isVisible()) {
            ok->click();
            return;
        }
        if (!wanted(tip))
            return;
        QCoreApplication::processEvents();
        shoot(tip);
        shot = true;
        ok->click();
    });
    poll.start();
    Q_UNUSED(window)
    press();
    waitFor([&] { return shot; }, 20000);
    return shot;
}

bool serviceShots()
{
    MainWindow window;
    settle(&window);
    auto dongle = plugConnected(window, "MCU-2.1", "FM2301A0042");
    if (!dongle) {
        std::fprintf(stderr, "the simulated dongle was not reported as connected\n");
        return false;
    }
    auto *log = window.findChild<QPushButton *>("btn_log");
    auto *reset = window.findChild<QPushButton *>("pushButton_reset");
    const auto label = [](TipDialog *tip) { return tip->findChild<QLabel *>("label_tip")->text(); };
    const auto details = [](TipDialog *tip) {
        const auto *view = tip->findChild<QPlainTextEdit *>("text_details");
        return view && view->isVisible();
    };

    // No program opens folders here: the tip names the saved file.
    dongle->setLog("[1000] screencast: frame pipeline ok\n");
    bool ok = cardShot(
        window, [&] { log->click(); }, [&](TipDialog *tip) { return label(tip).contains("log.zip"); },
        [&](TipDialog *tip) { save(tip, "tip-log-saved"); });

    // The reset through the fake adb: its result, and one longer than the card.
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(QDir::current().filePath("dongle-root")));
    ok = cardShot(
             window, [&] { reset->click(); }, details, [&](TipDialog *tip) { save(tip, "reset-result"); })
        && ok;
    QByteArray lines;
    for (int i = 1; i <= 14; ++i)
        lines += "* daemon line " + QByteArray::number(i) + " of what adb printed *\n";
    qputenv("FAKE_ADB_STDOUT", lines.trimmed());
    ok = cardShot(
             window, [&] { reset->click(); }, details, [&](TipDialog *tip) { save(tip, "reset-result-long"); })
        && ok;
    qunsetenv("FAKE_ADB_STDOUT");
    sim::Bus::instance().unplug(dongle);
    window.hide();
    if (!ok)
        std::fprintf(stderr, "a card of the log or the reset did not come up\n");
    return ok;
}

bool fileDialogShot()
{
    // A Downloads folder with a few packages, so that its columns show.
    const QDir downloads(QDir::home().filePath("Downloads"));
    QDir().mkpath(downloads.path());
    for (const char *name : { "fluxcast-firmware-1.1.0.7z", "fluxcast-firmware-1.2.0.7z", "release-notes.txt" }) {
        QFile file(downloads.filePath(QLatin1String(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(29 * 1024 * 1024 / (name[0] == 'r' ? 1024 : 1), '\x7a'));
    }
    MainWindow window;
    window.move(0, 0);
    settle(&window);
    setOpenFileNameFunction({});
    bool shot = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || shot)
            return;
        shot = true;
        // The folder's entries arrive from another thread.
        waitFor([] { return false; }, 400);
        saveScreen({ &window, dialog }, "file-dialog");
        dialog->reject();
    });
    poll.start();
    window.findChild<QPushButton *>("btn_get_file")->click();
    window.hide();
    if (!shot)
        std::fprintf(stderr, "the file dialog did not come up\n");
    return shot;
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
    // Keep the worker's data folder, the settings and the home folder (the
    // file dialog shows it) away from the user's own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    QDir::setCurrent(home.path());
    // A desktop in that language: Qt's own dialogs write dates and sizes
    // after the system's locale, not after the catalogue.
    qputenv("LC_ALL", language == QLatin1String("zh") ? "zh_CN.UTF-8" : "en_US.UTF-8");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Fluxmender");
    installFontSubstitutions();
    const int languageId = language == "zh" ? LANGUAGE_CHINESE_SIMPLIFIED : LANGUAGE_ENGLISH_US;
    // Qt's own texts too (the file dialog), as the tool loads them.
    loadQtTranslator(&app, languageId);
    QTranslator translator;
    translator.load(catalogueForLanguage(languageId));
    QCoreApplication::installTranslator(&translator);
    UpdateThread::setAdbProgramSource(QStringLiteral(FLUX_FAKE_ADB_PROGRAM));

    const bool ok = mainWindowShots() && updateCardShots() && longTextShots() && serviceShots() && fileDialogShot();
    tipShots();
    // The worker is never stopped; leave without unwinding its thread.
    std::fflush(stdout);
    std::_Exit(ok && allSaved ? 0 : 1);
}
