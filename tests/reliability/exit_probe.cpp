// exit-probe: the tool's start-up and shutdown as the entry point does them
// (application object, logger with its rotating file in the data folder, the
// real window and worker), against the simulated dongle and the fake adb. It
// starts one operation the way a user would and, once the operation is under
// way, presses the window's close button. tst_exit runs it as a separate
// process and measures how long the process takes to end after that.
//
//   exit-probe <operation>    transfer | answer | log | reset | identity | idle
//
// Prints "probe: quitting" on standard output at the moment it presses the
// button. Environment: XDG_DATA_HOME (the data folder), FAKE_ADB_ROOT and
// FAKE_ADB_LOG (the fake adb).

#include "FileDialogSeam.h"
#include "FluxLog.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "ProgramLog.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "TestFiles.h"
#include "TipDialog.h"
#include "UpdateThread.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

QString operation;
std::shared_ptr<sim::Dongle> dongle;

void say(const char *text)
{
    std::printf("probe: %s\n", text);
    std::fflush(stdout);
}

// Whether the chosen operation has got far enough to be interrupted.
bool underWay(UpdateThread *worker)
{
    if (operation == QLatin1String("transfer"))
        return dongle->writeCount() > 200;
    if (operation == QLatin1String("answer"))
        return dongle->commands().contains(COMMAND_UPGRADE);
    if (operation == QLatin1String("log")) {
        // The log grows in a file beside "log.zip" (on Linux an unnamed one)
        // until its end frame: found among this process's open files.
        const QString made = QDir(UpdateThread::logFolder()).canonicalPath();
        if (made.isEmpty())
            return false; // not made yet
        const QString folder = made + QLatin1Char('/');
        const QDir open(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo &fd : open.entryInfoList(QDir::Files | QDir::System)) {
            if (fd.symLinkTarget().startsWith(folder) && QFileInfo(fd.filePath()).size() > 10 * FRAME_PAYLOAD_MAX)
                return true;
        }
        return false;
    }
    if (operation == QLatin1String("identity"))
        return dongle->commands().contains(COMMAND_READ_HARDWARE_INFO);
    if (operation == QLatin1String("reset")) {
        QFile calls(qEnvironmentVariable("FAKE_ADB_LOG"));
        return calls.open(QIODevice::ReadOnly) && calls.readAll().contains("run\t");
    }
    return worker->isConnected();
}

// Pressed from an event of its own: a press may run a tip modally, and a
// timer's slot that does not return would keep that timer from firing again.
void press(MainWindow &window, const char *name)
{
    QPushButton *button = window.findChild<QPushButton *>(QLatin1String(name));
    QTimer::singleShot(0, button, &QPushButton::click);
}

// Presses OK on a confirmation card (OK and Cancel) if one is up.
bool confirmIfAsked()
{
    auto *tip = qobject_cast<TipDialog *>(QApplication::activeModalWidget());
    auto *cancel = tip ? tip->findChild<QPushButton *>(QStringLiteral("btn_cancel")) : nullptr;
    if (!cancel || !cancel->isVisible())
        return false;
    tip->findChild<QPushButton *>(QStringLiteral("btn_ok"))->click();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Fluxmender"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    operation = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("idle");

    addProgramLogFile();
    FluxLog::Logger &logger = FluxLog::Logger::instance();
    FLOG_DEBUG() << "**********************Application start**********************";

    // The operation's dongle: slow enough, or silent enough, to be caught in the middle.
    dongle = std::make_shared<sim::Dongle>();
    dongle->setRecording(false);
    dongle->setFileMemoryLimit(4096);
    QByteArray package = testfiles::packageBytes(8 << 20);
    if (operation == QLatin1String("transfer")) {
        dongle->setLatencyUs(1000);
    } else if (operation == QLatin1String("answer")) {
        package.resize(5000);
        dongle->setAnswerCount(COMMAND_UPGRADE, 0);
    } else if (operation == QLatin1String("log")) {
        dongle->setGeneratedLog(64 << 20);
        dongle->setLatencyUs(2000);
    } else if (operation == QLatin1String("identity")) {
        // Connected, but the identity queries go unanswered (2 s each).
        for (int command : { COMMAND_READ_HARDWARE_INFO, COMMAND_GET_SN, COMMAND_GET_MCU_FW })
            dongle->setAnswerCount(command, 0);
    } else if (operation == QLatin1String("reset")) {
        qputenv("FAKE_ADB_SLEEP_MS", "60000");
        UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
    }
    const QString chosen = QDir::currentPath() + QStringLiteral("/firmware.7z");
    {
        QFile file(chosen);
        if (!file.open(QIODevice::WriteOnly) || file.write(package) != package.size())
            return 2;
    }
    setOpenFileNameFunction([chosen](QWidget *, const QString &, const QString &, const QString &) { return chosen; });
    QObject opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "deleteLater");

    int exitCode = 0;
    {
        MainWindow window;
        window.show();
        UpdateThread *worker = MainWindowProbe::worker(window);
        sim::Bus::instance().plug(sim::Interface(), dongle);

        // A small state machine on a timer, which keeps running inside the
        // tips' modal loops.
        int step = 0;
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (step == 0 && worker->isConnected()) {
                step = 1;
                if (operation == QLatin1String("transfer") || operation == QLatin1String("answer")) {
                    press(window, "btn_get_file");
                    press(window, "btn_update");
                } else if (operation == QLatin1String("log")) {
                    press(window, "btn_log");
                } else if (operation == QLatin1String("reset")) {
                    press(window, "pushButton_reset");
                }
            } else if (step == 1 && confirmIfAsked()) {
                // The factory reset asks first; the probe says yes.
            } else if (step == 1 && underWay(worker)) {
                step = 2;
                FLOG_INFO() << "probe: closing during" << operation;
                say("quitting");
                press(window, "btn_close");
            }
        });
        driver.start();
        exitCode = app.exec();
        driver.stop();
    }
    logger.flush(5000);
    return exitCode;
}
