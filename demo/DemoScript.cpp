/*
 * Builds a list of steps and works through them from the event loop. beginStep queues a step's
 * action and starts the poll timer; check then tests the step's condition on each tick and queues
 * beginStep again once it holds. The worker's signals fill the status list, the byte counts and
 * the log flag, which the conditions read together with the window's labels and tips. An index
 * into the status list, the mark, decides how far back a step may look. A run ends through
 * QCoreApplication::exit, either in beginStep after the last step or in fail.
 */
#include "DemoScript.h"

#include "DemoRig.h"
#include "FileDialogSeam.h"
#include "FluxLog.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const char *statusName(int code)
{
    // A code with no DongleStatus behind it still gets a printable name, so the line for it is
    // never lost.
    const std::optional<DongleStatus> status = dongleStatusOf(code);
    if (!status)
        return "unknown";
    switch (*status) {
    case DongleStatus::Disconnected:
        return "dongle disconnected";
    case DongleStatus::Connected:
        return "dongle connected";
    case DongleStatus::UpgradeFailed:
        return "upgrade failed";
    case DongleStatus::UpgradeSucceeded:
        return "upgrade succeeded";
    case DongleStatus::LogFailed:
        return "log retrieval failed";
    case DongleStatus::ResetResult:
        return "factory reset result";
    case DongleStatus::PairInfoResult:
        return "pairing information";
    }
    // Reached only by an enumerator that has no case above; without a default label the compiler
    // can warn about such a gap.
    return "unknown";
}

// A file that cannot be opened gives an empty array, so in the comparisons below a missing file
// looks the same as an empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

DemoScript::DemoScript(MainWindow &shownWindow, DemoRig &demoRig, QObject *parent)
    : QObject(parent)
    , window(shownWindow)
    , rig(demoRig)
    , worker(MainWindowProbe::worker(shownWindow))
{
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, &DemoScript::check);
    // With this as the context object the lambda runs in the script's own thread, whichever thread
    // emits, so the conditions can read the list without a lock.
    connect(worker, &UpdateThread::statusChanged, this, [this](int code) {
        statuses.append(code);
        FLOG_INFO() << "demo"
                    << "status" << code;
        say(QStringLiteral("status %1 (%2)").arg(code).arg(QLatin1String(statusName(code))));
    });
    // Keeps just the latest pair; the upgrade step compares the two numbers.
    connect(worker, &UpdateThread::updateDongleProcess, this, [this](qint64 total, qint64 sent) {
        bytesTotal = total;
        bytesSent = sent;
    });
    // Latches: once a save was reported, a later false does not take it back.
    connect(worker, &UpdateThread::signalLogSaveStatus, this, [this](bool saved) { logSaved = logSaved || saved; });
}

void DemoScript::start()
{
    addSteps();
    // beginStep advances before it reads the list, so -1 makes the step at index 0 the first.
    current = -1;
    beginStep();
}

// Prints the folder and opens nothing, so a scripted run brings up no file manager.
void DemoScript::openUrl(const QUrl &url)
{
    ++foldersOpened;
    std::printf("demo: the tool opens the folder %s\n", qPrintable(url.toLocalFile()));
    std::fflush(stdout);
}

// The order of the steps matters, since each works on the state the ones before it left. The
// conditions run long after this method has returned, so they capture its local strings by value.
void DemoScript::addSteps()
{
    const QString version = QLatin1String(DemoRig::oldVersion);
    const QString upgraded = QLatin1String(DemoRig::newVersion);

    addStep(
        QStringLiteral("the dongle is found and shown"), nullptr,
        [this, version] {
            // Counts over the whole run instead of from the mark: the dongle is plugged in before
            // the script starts, so its connected status may already lie before this step's mark.
            return statusCount(STATUS_DONGLE_CONNECTED) > 0 && !windowLabel("label_hard_info").isEmpty()
                && windowLabel("label_bottom_msg").contains(version);
        },
        15000, Statuses::Fresh,
        [this] { return windowLabel("label_bottom_msg") + QStringLiteral(" / ") + windowLabel("label_hard_info"); });

    addStep(
        QStringLiteral("the sample package is chosen"),
        [this] {
            const QString package = rig.packagePath();
            // Has to be in place before the click that asks for a file name. It stays there until
            // the last step takes it out again.
            setOpenFileNameFunction(
                [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
            button("btn_get_file")->click();
        },
        [this] { return windowLabel("label_name") == QFileInfo(rig.packagePath()).fileName(); }, 15000, Statuses::Fresh,
        [this] { return windowLabel("label_name"); });

    addStep(
        QStringLiteral("the upgrade is sent and accepted"), [this] { button("btn_update")->click(); },
        [this] {
            // fail does not leave the condition; check looks at the failed flag once the condition
            // has returned.
            if (statusesSinceMark({ STATUS_UPDATE_FW_FAIL }))
                fail(QStringLiteral("the worker reported a failed upgrade, code %1").arg(worker->getErrorCode()));
            // Without the test for a total above 0, the initial counts 0 and 0 would pass as a
            // complete transfer.
            return statusesSinceMark({ STATUS_UPDATE_FW_SUCCESS }) && bytesTotal > 0 && bytesSent == bytesTotal;
        },
        30000);

    addStep(
        QStringLiteral("the update card shows success"), nullptr,
        [this] {
            auto *pages
                = MainWindowProbe::updateDialog(window)->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
            // Unless the dongle's restart closed the card first.
            return (pages && pages->currentWidget()->objectName() == QLatin1String("page_success"))
                || statusesSinceMark({ STATUS_UPDATE_FW_SUCCESS, STATUS_DONGLE_DISCONNECTED });
        },
        15000, Statuses::SinceStepBefore);

    addStep(
        QStringLiteral("the dongle received the package whole"), nullptr,
        [this] {
            // Compares by MD5 over the package as it lies in the work folder; one complete file
            // with that sum among those received is enough.
            const QByteArray md5
                = QCryptographicHash::hash(fileBytes(rig.packagePath()), QCryptographicHash::Md5).toHex();
            const QList<sim::ReceivedFile> files = rig.dongle()->receivedFiles();
            return std::any_of(files.cbegin(), files.cend(),
                [&md5](const sim::ReceivedFile &file) { return file.complete && file.md5Hex == md5; });
        },
        15000, Statuses::SinceStepBefore);

    addStep(
        QStringLiteral("the dongle restarts and the card closes"), nullptr,
        [this] {
            // The mark is still the one set by the upgrade step, so the success seen there counts
            // again, and only a disconnect after it will do.
            return statusesSinceMark({ STATUS_UPDATE_FW_SUCCESS, STATUS_DONGLE_DISCONNECTED })
                && !MainWindowProbe::updateDialog(window)->isVisible();
        },
        15000, Statuses::SinceStepBefore);

    addStep(
        QStringLiteral("the dongle is back with its new version"), nullptr,
        [this, upgraded] {
            // The connection from the first step lies before the mark, so the last code can only
            // be matched by a return after the restart.
            return statusesSinceMark({ STATUS_UPDATE_FW_SUCCESS, STATUS_DONGLE_DISCONNECTED, STATUS_DONGLE_CONNECTED })
                && windowLabel("label_bottom_msg").contains(upgraded);
        },
        20000, Statuses::SinceStepBefore, [this] { return windowLabel("label_bottom_msg"); });

    addStep(
        QStringLiteral("the dongle's log is collected"), [this] { button("btn_log")->click(); },
        [this] {
            if (statusesSinceMark({ STATUS_GET_LOG_FAIL }))
                fail(QStringLiteral("the worker reported a failed log retrieval"));
            // The file name is appended directly, so logFolder() has to end with a separator. The
            // saved flag alone is not enough: the file must match the dongle's log byte for byte,
            // and no tip may be open to get in the way of the next press.
            return logSaved && !tipShowing()
                && fileBytes(UpdateThread::logFolder() + QStringLiteral("log.zip")) == rig.dongleLog();
        },
        30000);

    addStep(
        QStringLiteral("the pairing information is shown"), [this] { button("pushButton")->click(); },
        [this] {
            return statusesSinceMark({ STATUS_PAIR_INFO_RESULT }) && tipShowing()
                && tipText().contains(QLatin1String(DemoRig::pairingNetwork));
        },
        15000, Statuses::Fresh, [this] { return tipText(); });

    addStep(
        QStringLiteral("the pairing tip is closed"), [this] { pressTipOk(); }, [this] { return !tipShowing(); });

    addStep(
        QStringLiteral("the factory reset asks first"), [this] { button("pushButton_reset")->click(); },
        [this] {
            // A visible btn_cancel is required as well, so a tip that offers no choice does not
            // pass for the question.
            const auto *cancel = MainWindowProbe::tipDialog(window)
                ? MainWindowProbe::tipDialog(window)->findChild<QWidget *>(QStringLiteral("btn_cancel"))
                : nullptr;
            return tipShowing() && cancel && cancel->isVisible();
        },
        15000, Statuses::Fresh, [this] { return tipText(); });

    // The statuses counted from the question on: the result may come quickly.
    addStep(
        QStringLiteral("the dongle is reset to factory defaults"), [this] { pressTipOk(); },
        [this] {
            const QString root = rig.dongleRoot();
            // The question was itself a tip with text, so the tip proves nothing without the
            // result status. The files under the dongle root then show the effect: the audio file
            // is gone and both configuration files equal the built-in defaults.
            return statusesSinceMark({ STATUS_RESET_USERDATA_RESULT }) && tipShowing() && !tipText().isEmpty()
                && !QFileInfo::exists(root + QStringLiteral("/userdata/pcmaudio.pcm"))
                && fileBytes(root + QStringLiteral("/userdata/wifi/wpa_supplicant.config"))
                == fileBytes(QStringLiteral(":/res/wpa_supplicant.config"))
                && fileBytes(root + QStringLiteral("/userdata/screencast/parieddevice.conf"))
                == fileBytes(QStringLiteral(":/res/parieddevice.conf"));
        },
        40000, Statuses::SinceStepBefore, [this] { return tipText(); });

    addStep(
        QStringLiteral("the reset tip is closed"), [this] { pressTipOk(); }, [this] { return !tipShowing(); });

    // The demo's own key, as a user presses it in the window.
    const auto pressPlugKey = [this] {
        // Posted events belong to Qt, which deletes them after delivery, so they must come from
        // new. Delivery passes through the application's event filters, where PlugKey listens.
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyPress, PlugKey::key, Qt::NoModifier));
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyRelease, PlugKey::key, Qt::NoModifier));
    };
    addStep(
        QStringLiteral("F8 pulls the dongle out"), pressPlugKey,
        [this] {
            // Asks all three sides: the worker has reported the loss, the window has cleared its
            // label and the bus no longer holds the dongle.
            return statusesSinceMark({ STATUS_DONGLE_DISCONNECTED }) && windowLabel("label_hard_info").isEmpty()
                && !sim::Bus::instance().isPlugged(rig.dongle());
        },
        15000, Statuses::SinceStepBefore, [this] { return windowLabel("label_bottom_msg"); });
    addStep(
        QStringLiteral("F8 puts it back"), pressPlugKey,
        [this, upgraded] {
            return statusesSinceMark({ STATUS_DONGLE_CONNECTED }) && windowLabel("label_bottom_msg").contains(upgraded);
        },
        15000, Statuses::SinceStepBefore, [this] { return windowLabel("label_bottom_msg"); });

    // Qt's own file dialog, as the window opens it, in the interface's language.
    addStep(
        QStringLiteral("Qt's own dialog speaks the interface's language"),
        [this] {
            // Takes out the function that answered with the sample package, so that the click
            // opens a real dialog.
            setOpenFileNameFunction({});
            button("btn_get_file")->click();
        },
        [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return false;
            QStringList buttons;
            // Strips the shortcut marks: "打开(&O)" becomes "打开" and "&Open" becomes "Open". The
            // bracketed form goes first, because removing the & alone would leave "(O)" behind.
            for (const QPushButton *b : dialog->findChildren<QPushButton *>()) {
                if (b->isVisible())
                    buttons
                        << b->text().remove(QRegularExpression(QStringLiteral("\\(&\\w\\)"))).remove(QLatin1Char('&'));
            }
            // The order of dialog buttons differs between desktops; the expected lists below are
            // written in sorted order.
            buttons.sort();
            // Closed before the texts are judged, so that its modal loop ends on each of the paths
            // below.
            dialog->reject();
            const QStringList expected = chineseQtTexts
                ? QStringList { QStringLiteral("取消"), QStringLiteral("打开") }
                : QStringList { QStringLiteral("Cancel"), QStringLiteral("Open") };
            if (chineseQtTexts && !qtCatalogueLoaded) {
                // Returns true to let the script go on; the entry in skipped is what changes the
                // exit code at the end.
                skipped << QStringLiteral("Qt's Chinese catalogue (qttranslations5-l10n) is not installed");
                return true;
            }
            if (buttons != expected)
                fail(QStringLiteral("its buttons read %1").arg(buttons.join(QStringLiteral(", "))));
            return true;
        },
        15000);
}

// Only stores the values, which the last step reads when it is checked, so the call must come
// before that.
void DemoScript::expectQtTexts(bool chinese, bool catalogueLoaded)
{
    chineseQtTexts = chinese;
    qtCatalogueLoaded = catalogueLoaded;
}

// An empty action makes a step that only waits, and an empty shown prints nothing when the step is
// over.
void DemoScript::addStep(const QString &name, std::function<void()> action, std::function<bool()> done, int timeoutMs,
    Statuses counted, std::function<QString()> shown)
{
    steps.append(Step { name, std::move(action), std::move(done), timeoutMs, counted, std::move(shown) });
}

void DemoScript::beginStep()
{
    if (failed)
        return;
    ++current;
    // Past the last step: a run with skipped parts ends with its own exit code, so it is not taken
    // for a full pass.
    if (current >= steps.size()) {
        poll.stop();
        if (!skipped.isEmpty()) {
            say(QStringLiteral("SKIPPED: %1; the other steps passed").arg(skipped.join(QStringLiteral("; "))));
            QCoreApplication::exit(skippedExitCode);
            return;
        }
        say(QStringLiteral("all %1 steps passed").arg(steps.size()));
        QCoreApplication::exit(0);
        return;
    }
    const Step &step = steps.at(current);
    say(QStringLiteral("step %1: %2").arg(current + 1).arg(step.name));
    // Set before the action is queued, so whatever the action causes is counted. With 4 statuses
    // recorded the mark becomes 4, and the next one to arrive, at index 4, is the first this step
    // sees. Other steps leave the mark where it was.
    if (step.counted == Statuses::Fresh)
        mark = int(statuses.size());
    stepClock.start();
    if (step.action) {
        // From the event loop: a press may open a modal tip, whose own loop
        // then keeps this script's checks running.
        QTimer::singleShot(0, this, [action = step.action] { action(); });
    }
    poll.start();
}

void DemoScript::check()
{
    if (current < 0 || current >= steps.size())
        return;
    const Step &step = steps.at(current);
    // Evaluated once per tick and kept, because a condition may act as well as test: it can call
    // fail or close a dialog.
    const bool done = step.done();
    if (failed)
        return;
    if (done) {
        // Stopped before the next step is queued, so the same step cannot be completed twice.
        poll.stop();
        if (step.shown)
            say(QStringLiteral("  the window shows: ") + step.shown().simplified());
        QTimer::singleShot(0, this, &DemoScript::beginStep);
        return;
    }
    // Comes after the test of the condition, so a result found on a late tick still passes.
    if (stepClock.elapsed() > step.timeoutMs)
        fail(QStringLiteral("no result within %1 s").arg(step.timeoutMs / 1000));
}

void DemoScript::fail(const QString &why)
{
    if (failed)
        return;
    // Only the first failure is reported. The flag also keeps check and beginStep from going on,
    // since exit merely asks the event loops to end and returns here.
    failed = true;
    poll.stop();
    say(QStringLiteral("FAILED at step %1 (%2): %3").arg(current + 1).arg(steps.value(current).name, why));
    QCoreApplication::exit(1);
}

void DemoScript::say(const QString &line)
{
    std::printf("demo: %s\n", qPrintable(line));
    // Flushed line by line, so the output keeps up with the run even when it goes to a pipe or a
    // file.
    std::fflush(stdout);
}

QAbstractButton *DemoScript::button(const char *objectName) const
{
    auto *found = window.findChild<QAbstractButton *>(QLatin1String(objectName));
    // Callers click the result without a test, so the name must belong to a button inside the
    // window.
    Q_ASSERT(found);
    return found;
}

QString DemoScript::windowLabel(const char *objectName) const
{
    const auto *label = window.findChild<QLabel *>(QLatin1String(objectName));
    // A label that is not found reads as empty text, the same as a cleared one.
    return label ? label->text() : QString();
}

bool DemoScript::tipShowing() const
{
    const auto *tip = MainWindowProbe::tipDialog(window);
    return tip && tip->isVisible();
}

QString DemoScript::tipText() const
{
    const auto *tip = MainWindowProbe::tipDialog(window);
    const auto *label = tip ? tip->findChild<QLabel *>(QStringLiteral("label_tip")) : nullptr;
    return label ? label->text() : QString();
}

// Does nothing when there is no tip or no such button; the step's condition then decides whether
// the run goes on or times out.
void DemoScript::pressTipOk()
{
    if (auto *tip = MainWindowProbe::tipDialog(window)) {
        if (auto *ok = tip->findChild<QAbstractButton *>(QStringLiteral("btn_ok")))
            ok->click();
    }
}

// Looks for the codes as a subsequence. For A, B the statuses B, A, X, B match: the first B is
// passed over, A moves next to 1 and the last B to 2. B, A alone does not match. Each status
// satisfies at most one code, so a code listed twice must arrive twice.
bool DemoScript::statusesSinceMark(const QList<int> &codes) const
{
    int next = 0;
    for (int i = mark; i < statuses.size() && next < codes.size(); ++i) {
        if (statuses.at(i) == codes.at(next))
            ++next;
    }
    return next == codes.size();
}

// Counts from the beginning of the run and takes no notice of the mark.
int DemoScript::statusCount(int code) const
{
    return int(statuses.count(code));
}
