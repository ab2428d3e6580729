#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "BorderImage.h"
#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "FileLock.h"
#include "FluxLog.h"
#include "FrameScale.h"
#include "ImagePreload.h"
#include "OneLineLabel.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "ProgressRelay.h"
#include "RapidPress.h"
#include "ScreenScale.h"
#include "ShownText.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "TipDialog.h"
#include "UpdateThread.h"
#include "UserSettings.h"
#include "WindowFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace {

constexpr int shadowMargin = 10;
// The opaque frame's edge: the shadow's colour where it is darkest.
const QColor opaqueEdge(0xC8, 0xCD, 0xD4);
// Keyboard focus on the pill buttons and on the two image buttons (by name,
// so that the rule outweighs the form's own sheets).
enum class FocusLook {
    Outline, // the pill buttons: an orange border
    Tint, // the image buttons: a pale rounded background
};
QString focusRule(const QWidget *button, FocusLook look)
{
    const QString rule = look == FocusLook::Outline ? QStringLiteral("\tborder: 2px solid #F2A33A;\n")
                                                    : QStringLiteral("\tbackground: #D6E2F3;\n\tborder-radius: 4px;\n");
    return QStringLiteral("\nQPushButton#") + button->objectName() + QStringLiteral(":focus{\n") + rule
        + QStringLiteral("}");
}
const QString refusalStyle = QStringLiteral("color: #A8231A;");
constexpr int shadowRings = 10;
constexpr int timerInterval = 1000;
// Often enough that the bar moves smoothly, rarely enough that the GUI thread
// hardly notices a transfer.
constexpr int progressShowInterval = 50;
constexpr int logTickLimit = 20;
// The reset result is adb's and the dongle's own output; a flood of it would
// freeze the window while the tip lays it out. The whole text is in the log.
constexpr int resetResultShownLimit = 2000;

// A folder the tool will not write into, and why.
QString folderProblemTip(const FolderCheck &check)
{
    QString why;
    switch (check.problem) {
    case FolderCheck::SymbolicLink:
        why = MainWindow::tr("it is a symbolic link.");
        break;
    case FolderCheck::NotAFolder:
        why = MainWindow::tr("it is not a folder.");
        break;
    case FolderCheck::NotOwned:
        why = MainWindow::tr("it belongs to another user.");
        break;
    case FolderCheck::WritableByOthers:
        why = MainWindow::tr("other users can write to it.");
        break;
    default:
        why = MainWindow::tr("it could not be created.");
        break;
    }
    return MainWindow::tr("The folder %1 cannot be used: %2").arg(check.folder, why);
}

// What the window tells the user of a staging that failed; the log has the
// sentence with the path and the system's reason.
QString stagingFailureTip(const StagingResult &staged)
{
    switch (staged.error) {
    case StagingResult::PackageMissing:
        return MainWindow::tr("file is not exist");
    case StagingResult::NotRegularFile:
        return MainWindow::tr("The chosen package is not a regular file.");
    case StagingResult::NotFirmwarePackage:
        return MainWindow::tr("The file is not a firmware package (.7z).");
    case StagingResult::FolderUntrusted:
        return folderProblemTip(staged.folderCheck);
    default:
        return MainWindow::tr("Failed to prepare the firmware file!");
    }
}

// The reset's result card: the catalogue's text up to its placeholder
// ("Reset userdata result: <br>%1") as the heading, plain; adb's output, and
// whatever the text holds after the placeholder, below it.
struct ResultCard
{
    QString heading;
    QString details;
};
ResultCard resetResultCard(const QString &pattern, const QString &result)
{
    const auto plain
        = [](const QString &html) { return QTextDocumentFragment::fromHtml(html).toPlainText().trimmed(); };
    const int at = pattern.indexOf(QLatin1String("%1"));
    QString details = printableLines(
        result.size() <= resetResultShownLimit ? result : result.left(resetResultShownLimit) + QStringLiteral("…"));
    if (at < 0)
        return { plain(pattern), details };
    const QString after = plain(pattern.mid(at + 2));
    if (!after.isEmpty())
        details += QLatin1Char('\n') + after;
    return { plain(pattern.left(at)), details };
}
} // namespace

// The worker, the two dialogs and the two timers have no parent and live until
// the process ends. Once the window is gone they are held here, so they stay
// reachable (a leak checker at exit then rightly leaves them alone).
QList<QObject *> &MainWindow::processLifetimeObjects()
{
    static auto *objects = new QList<QObject *>;
    return *objects;
}

struct MainWindow::StagingRun
{
    std::atomic_bool cancel { false };
    // The dongle left while the package was staged (GUI thread only).
    bool dongleLeft = false;
    ProgressRelay progress;
};

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setUpWatermark();

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint);
    // Without a compositor the translucent shadow would show black.
    setAttribute(Qt::WA_TranslucentBackground, compositorRunning());
    setWindowIcon(QIcon(QStringLiteral(":/res/app_icon.png")));

    scale = screenScaleFactor();
    setFixedSize(scaledWindowSize(scale));

    for (const PixelFont &pixelFont : mainWindowPixelFonts()) {
        if (auto *widget = findChild<QWidget *>(QString::fromLatin1(pixelFont.objectName)))
            setScaledPixelFont(widget, pixelFont.designPixels, scale);
    }

    setUpTray();

    worker = new UpdateThread;
    connect(worker, &UpdateThread::statusChanged, this, &MainWindow::statusChanged);
    // One report per 976-byte chunk: queued to the window, each would cost
    // the GUI thread a call and a redrawn card, thousands of times a second,
    // and the worker a queued event each. The relay keeps only the newest,
    // and the window shows it on its own timer.
    progressRelay = std::make_shared<ProgressRelay>();
    connect(
        worker, &UpdateThread::updateDongleProcess, worker,
        [relay = progressRelay](qint64 total, qint64 sent) { relay->store(total, sent); }, Qt::DirectConnection);
    // Before the worker runs: a dongle refused on its first pass is said
    // once per plug, and a later connection would miss it.
    connect(worker, &UpdateThread::dongleOpenRefused, this, &MainWindow::dongleOpenRefused);
    connect(worker, &UpdateThread::dongleOpenRefusalEnded, this, &MainWindow::dongleOpenRefusalEnded);
    worker->startThread();

    progressShowTimer = new QTimer(this);
    progressShowTimer->setInterval(progressShowInterval);
    connect(progressShowTimer, &QTimer::timeout, this, &MainWindow::showLatestProgress);

    progressTimer = new QTimer;
    connect(progressTimer, &QTimer::timeout, this, &MainWindow::updateProcessVirtual);

    // They show the dongle's own texts: never taken as markup.
    ui->label_bottom_msg->setTextFormat(Qt::PlainText);
    ui->label_hard_info->setTextFormat(Qt::PlainText);

    ui->label_ver->setText(QStringLiteral("v") + QStringLiteral(FLUX_VERSION));
    showOneLine(ui->label_bottom_msg, tr("DisConnect Device"));
    nameWidth = scaledPixels(328, scale);

    ui->btn_log->setToolTip(tr("Log"));
    logTimer = new QTimer;
    connect(logTimer, &QTimer::timeout, this, &MainWindow::openLogSlot);

    setUpKeyboardAndNames();
    setUpStatusNote();
}

QString MainWindow::watermarkImage()
{
    return QStringLiteral(":/res/update_bg.png");
}

void MainWindow::setUpWatermark()
{
    // The form's sheet draws the watermark as widget_main's border image and
    // would decode it (1360 x 900) when the window is first polished, on the
    // way to the first frame. The window draws it the same way itself, from
    // the image decoded beside the start-up, taken at the first paint.
    if (hasPlainBorderImage(ui->widget_main, watermarkImage())) {
        drawBorderImage(
            ui->widget_main, watermarkImage(), [] { return QPixmap::fromImage(ImagePreload::take(watermarkImage())); });
    }
}

void MainWindow::setUpKeyboardAndNames()
{
    // The two image buttons have no text for a screen reader to read.
    ui->btn_get_file->setAccessibleName(tr("str_choose_firmware"));
    ui->btn_get_file->setToolTip(tr("str_choose_firmware"));
    ui->btn_close->setAccessibleName(tr("str_close"));
    ui->btn_close->setToolTip(tr("str_close"));
    // A screen reader takes a button's tool tip as its description; this
    // one's ("Log") only repeats the button's own text.
    ui->btn_log->setAccessibleDescription(tr("str_getlog_description"));
    // Empty until a package is chosen: a reader would announce nothing.
    ui->label_name->setAccessibleName(tr("str_no_firmware_chosen"));

    // Tab follows the page: the package, the upgrade, the service actions
    // from the top, and the close button last.
    QWidget *const order[]
        = { ui->btn_get_file, ui->btn_update, ui->pushButton_reset, ui->btn_log, ui->pushButton, ui->btn_close };
    for (QWidget *button : order)
        button->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // The form's sheets draw no focus: a keyboard user would not see where
    // Enter or Space goes.
    for (QWidget *button : { ui->btn_update, ui->pushButton_reset, ui->btn_log, ui->pushButton })
        button->setStyleSheet(button->styleSheet() + focusRule(button, FocusLook::Outline));
    for (QWidget *button : { ui->btn_get_file, ui->btn_close })
        button->setStyleSheet(button->styleSheet() + focusRule(button, FocusLook::Tint));
}

void MainWindow::setUpStatusNote()
{
    statusNote = new QLabel(ui->widget_4);
    statusNote->setObjectName(QStringLiteral("label_status_note"));
    // The reason may come from the system: shown as text, never as markup.
    statusNote->setTextFormat(Qt::PlainText);
    statusNote->setWordWrap(true);
    statusNote->setAlignment(ui->label_bottom_msg->alignment());
    statusNote->setFont(ui->label_bottom_msg->font());
    statusNote->hide();
    ui->verticalLayout_5->addWidget(statusNote, 1);
}

void MainWindow::showStatusNote()
{
    // Why the dongle cannot be used matters more than a past upgrade.
    const QString &text = openRefusal.isEmpty() ? upgradeNote : openRefusal;
    statusNote->setStyleSheet(openRefusal.isEmpty() ? QString() : refusalStyle);
    statusNote->setText(text);
    statusNote->setVisible(!text.isEmpty());
}

void MainWindow::dongleOpenRefused(int error, const QString &message)
{
    if (error == EACCES) {
        // The commonest case, and one the user can mend.
        openRefusal = tr("str_dongle_not_openable").arg(tr("str_permission_denied"));
    } else {
        const QString reason = error != 0 ? qt_error_string(error) : message.trimmed();
        openRefusal = tr("str_dongle_not_openable_other").arg(shortOutsideText(reason));
    }
    showStatusNote();
}

void MainWindow::dongleOpenRefusalEnded()
{
    openRefusal.clear();
    showStatusNote();
}

void MainWindow::bringForward()
{
    const bool fromTray = isHidden();
    FLOG_INFO() << FLOG_LABEL << (fromTray ? "from the tray" : "on the screen");
    if (fromTray || isMinimized())
        showNormal();
    raise();
    activateWindow();
}

MainWindow::~MainWindow()
{
    // The worker object outlives the window, but its loop must not keep
    // running against the dongle while the process winds down.
    if (worker)
        worker->stopThread(1000);
    // A staging under way stops at its next block and removes what it wrote.
    if (stagingRun)
        stagingRun->cancel = true;
    if (stagingWatcher)
        stagingWatcher->waitForFinished();
    for (QObject *object :
        { static_cast<QObject *>(worker), static_cast<QObject *>(updateDialog), static_cast<QObject *>(progressTimer),
            static_cast<QObject *>(tipDialog), static_cast<QObject *>(logTimer) }) {
        if (object)
            processLifetimeObjects().append(object);
    }
    delete ui;
}

DongleUpdateDialog *MainWindow::updateCard()
{
    // Not built at start: its form and large card image were a good part of
    // the start-up time, and most runs never show it.
    if (!updateDialog) {
        updateDialog = new DongleUpdateDialog;
        connect(
            updateDialog, &DongleUpdateDialog::retryUpdateFW, this, [this] { checkUpdateResult(UpdateState::Retry); },
            Qt::DirectConnection);
        connect(
            updateDialog, &DongleUpdateDialog::cancelUpdateFW, this,
            [this] { checkUpdateResult(UpdateState::Cancelled); }, Qt::DirectConnection);
        connect(updateDialog, &DongleUpdateDialog::cancelPreparing, this, &MainWindow::cancelPreparing);
    }
    return updateDialog;
}

void MainWindow::showLatestProgress()
{
    qint64 total = 0;
    qint64 sent = 0;
    if (stagingRun) {
        if (stagingRun->progress.take(total, sent) && updateDialog)
            updateDialog->showPreparing(sent, total);
    } else if (progressRelay->take(total, sent)) {
        updateDongleProcess(total, sent);
    }
    if (!updateDialog || !updateDialog->isVisible())
        progressShowTimer->stop();
}

void MainWindow::setUpTray()
{
    openAction = new QAction(tr("Open"), this);
    connect(openAction, &QAction::triggered, this, &QWidget::showNormal);
    exitAction = new QAction(tr("Exit"), this);
    connect(exitAction, &QAction::triggered, this, &MainWindow::closeApp);
    trayMenu = new QMenu(this);
    trayMenu->addAction(openAction);
    trayMenu->addSeparator();
    trayMenu->addAction(exitAction);
}

void MainWindow::showTrayIcon()
{
    // Made even when no tray runs yet where a tray host may still come (a
    // panel that starts after the tool does): Qt shows the icon then.
    const QString platform = QGuiApplication::platformName();
    const bool trayMayCome = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !trayMayCome)
        return;
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setToolTip(tr("Fluxmender"));
    trayIcon->setIcon(QIcon(QStringLiteral(":/res/app_icon.png")));
    trayIcon->setVisible(true);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::systemTrayIconActivated);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The window manager moves the window where it can (the only way on
        // Wayland); moving it by hand is the fallback.
        QWindow *handle = windowHandle();
        dragging = !(handle && handle->startSystemMove());
        dragOffset = event->globalPos() - pos();
        event->accept();
    }
    if (registerRapidPress())
        QDesktopServices::openUrl(QUrl::fromLocalFile(dataFolder()));
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - dragOffset);
        event->accept();
    }
}

void MainWindow::paintEvent(QPaintEvent *)
{
    // The tray icon costs the X server's round trips and is no part of the
    // window: it is made once the first frame is out.
    if (!trayIconQueued) {
        trayIconQueued = true;
        QTimer::singleShot(0, this, &MainWindow::showTrayIcon);
    }
    const int w = width();
    const int h = height();

    if (opaqueFrame()) {
        // No compositor: the whole window is the panel, edged in the
        // shadow's darkest shade.
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(opaqueEdge);
        painter.drawRect(0, 0, w - 1, h - 1);
        return;
    }

    QPainterPath panel;
    panel.setFillRule(Qt::WindingFill);
    panel.addRect(shadowMargin, shadowMargin, w - 2 * shadowMargin, h - 2 * shadowMargin);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(panel, QBrush(Qt::white));

    QColor color(0, 0, 0);
    for (int i = 0; i < shadowRings; ++i) {
        const int inset = shadowMargin - i;
        QPainterPath ring;
        ring.setFillRule(Qt::WindingFill);
        ring.addRect(inset, inset, w - 2 * inset, h - 2 * inset);
        color.setAlpha(static_cast<int>(15 - 1.5 * i));
        painter.setPen(color);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a tray a hidden window could never be brought back, so a
    // close request ends the tool instead of hiding it.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QCoreApplication::quit();
    QMainWindow::closeEvent(event);
}

void MainWindow::on_btn_close_clicked()
{
    QCoreApplication::quit();
}

void MainWindow::closeApp()
{
    QCoreApplication::quit();
}

void MainWindow::systemTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    FLOG_DEBUG() << "systemTrayIconActivated..." << static_cast<int>(reason);
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        if (isHidden())
            showNormal();
        else
            hide();
        break;
    case QSystemTrayIcon::DoubleClick:
        if (isHidden())
            showNormal();
        break;
    default:
        break;
    }
}

void MainWindow::statusChanged(int state)
{
    const std::optional<DongleStatus> status = dongleStatusOf(state);
    if (!status)
        return;
    switch (*status) {
    case DongleStatus::Disconnected:
        showOneLine(ui->label_bottom_msg, tr("DisConnect Device"));
        showOneLine(ui->label_hard_info, QString());
        upgradeNote.clear();
        showStatusNote();
        if (stagingRun) {
            // Nothing was asked of the dongle yet: the staging stops, and no
            // upgrade is left waiting for whichever dongle comes next.
            stagingRun->dongleLeft = true;
            stagingRun->cancel = true;
            break;
        }
        checkUpdateResult(UpdateState::Dismissed);
        break;
    case DongleStatus::Connected: {
        // One substitution, so that a "%2" in the dongle's version is kept
        // as it is. The untranslated text has only %1.
        const QString pattern = tr("Device Connect Ver %1");
        const QString text = pattern.contains(QLatin1String("%2"))
            ? pattern.arg(worker->getFirmwareVersion(), worker->getMcuVersionText())
            : pattern.arg(worker->getFirmwareVersion());
        // The dongle's texts may be of any length and hold line breaks:
        // each line stays on its line, cut to the window's width, the whole
        // in its tool tip and here in the log.
        showOneLine(ui->label_bottom_msg, text + QLatin1Char(')'));
        showOneLine(ui->label_hard_info, worker->getIdText());
        FLOG_INFO() << FLOG_LABEL << "shown " << oneLineFullText(ui->label_bottom_msg) << " "
                    << oneLineFullText(ui->label_hard_info);
        noteReturnAfterUpgrade();
        break;
    }
    case DongleStatus::UpgradeFailed:
        // The card shows where the transfer ended before it shows the result.
        showLatestProgress();
        checkUpdateResult(UpdateState::Failed);
        break;
    case DongleStatus::UpgradeSucceeded:
        showLatestProgress();
        checkUpdateResult(UpdateState::Succeeded);
        break;
    case DongleStatus::LogFailed:
        showTip(tr("open log fail"), TipOk::Shown);
        FLOG_DEBUG() << "MainWindow::statusChanged"
                     << "time out!";
        if (logTimer->isActive())
            logTimer->stop();
        break;
    case DongleStatus::ResetResult: {
        const ResetOutcome outcome = worker->getResetOutcome();
        if (outcome == ResetOutcome::Succeeded) {
            const ResultCard card = resetResultCard(tr("str_reset_userdata_result"), worker->getResetResult());
            placedTip()->showDetails(card.heading, card.details);
        } else {
            // adb's own first error line says most; else our reason.
            const QString error = worker->getResetError();
            const QString reason = error.isEmpty() ? tr(UpdateThread::resetFailureReason(outcome)) : error;
            showTip(tr("Factory reset failed: %1").arg(reason), TipOk::Shown);
        }
        break;
    }
    case DongleStatus::PairInfoResult: {
        const QString info = worker->getPairInfo();
        if (!info.isEmpty())
            showTip(info, TipOk::Shown);
        else
            showTip(tr("str_get_pair_info_failed"), TipOk::Shown);
        break;
    }
    }
}

void MainWindow::checkUpdateResult(UpdateState state)
{
    const int code = updateStateCode(state);
    FLOG_DEBUG() << "MainWindow::checkUpdateResult"
                 << " state " << code;
    switch (state) {
    case UpdateState::Start: {
        versionBeforeUpgrade = worker ? worker->getFirmwareVersion() : QString();
        serialBeforeUpgrade = worker ? worker->getSerialNumber() : QString();
        upgradeAccepted = false;
        // Whatever an earlier transfer left unshown is not this one's.
        qint64 total = 0;
        qint64 sent = 0;
        progressRelay->take(total, sent);
        DongleUpdateDialog *card = updateCard();
        card->reset();
        card->move(dialogPosition(card));
        card->setModal(true);
        card->show();
        progressShowTimer->start();
        break;
    }
    case UpdateState::Succeeded:
        FLOG_DEBUG() << "STATUS_DONGLE_UPDATE_SUCCESS";
        upgradeAccepted = true;
        progressTimer->stop();
        updateCard()->updateSuccess();
        updateFolderLock.reset();
        break;
    case UpdateState::Failed:
        FLOG_DEBUG() << "STATUS_DONGLE_UPDATE_FAIRL";
        upgradeAccepted = false;
        if (worker) {
            progressTimer->stop();
            updateCard()->updateFail(worker->getErrorCode());
        }
        break;
    case UpdateState::Cancelled:
        FLOG_DEBUG() << "RESULT_UPDATE_FW_CANCEL";
        updateFolderLock.reset();
        break;
    case UpdateState::Retry:
        // The retry sends the staged files again: they are held again first
        // (still held unless something let go of them meanwhile).
        if (!holdUpdateFolder()) {
            if (updateDialog)
                updateDialog->hide();
            return;
        }
        updateCard()->reset();
        progressShowTimer->start();
        break;
    case UpdateState::Dismissed:
        if (updateDialog && updateDialog->isVisible())
            updateDialog->dongleDismiss();
        updateFolderLock.reset();
        break;
    }
    if (worker)
        worker->updateOTAState(code, stagedPackage);
}

void MainWindow::noteReturnAfterUpgrade()
{
    if (!upgradeAccepted || !worker)
        return;
    upgradeAccepted = false;
    // Another dongle plugged in meanwhile says nothing about this upgrade.
    if (worker->getSerialNumber() != serialBeforeUpgrade)
        return;
    const QString now = worker->getFirmwareVersion();
    FLOG_INFO() << FLOG_LABEL << " version before upgrade " << versionBeforeUpgrade << " now " << now;
    upgradeNote = now == versionBeforeUpgrade
        ? tr("str_upgrade_same_version").arg(shortOutsideText(now))
        : tr("str_upgraded_from_to").arg(shortOutsideText(versionBeforeUpgrade), shortOutsideText(now));
    showStatusNote();
}

bool MainWindow::holdUpdateFolder()
{
    if (!updateFolderLock)
        updateFolderLock = std::make_unique<FileLock>(dataFolder() + QStringLiteral("/update.lock"));
    const LockAttempt attempt = updateFolderLock->tryLock();
    if (attempt.ok())
        return true;
    updateFolderLock.reset();
    if (attempt.outcome == LockAttempt::Unusable) {
        FLOG_ERROR() << FLOG_LABEL << attempt.message;
        showTip(tr("The update folder's lock cannot be taken: %1").arg(attempt.message), TipOk::Shown);
        return false;
    }
    const QString holder = attempt.holder.text();
    FLOG_ERROR() << FLOG_LABEL << "the update folder is in use by" << holder;
    showTip(tr("The update folder is in use by %1.").arg(holder), TipOk::Shown);
    return false;
}

QPoint MainWindow::dialogPosition(const QWidget *dialog) const
{
    const QRect window = geometry();
    const QRect card = dialog->geometry();
    return QPoint(
        window.x() + (window.width() - card.width()) / 2, window.y() + (window.height() - card.height()) / 2 + 20);
}

TipDialog *MainWindow::placedTip()
{
    if (!tipDialog)
        tipDialog = new TipDialog;
    tipDialog->move(dialogPosition(tipDialog));
    return tipDialog;
}

void MainWindow::showTip(const QString &text, TipOk ok, Qt::TextFormat format)
{
    placedTip()->showMessage(text, ok, format);
}

void MainWindow::updateDongleProcess(qint64 total, qint64 sent)
{
    // The transfer fills 70 % of the bar; the rest creeps while the dongle installs.
    const auto shown = static_cast<qint64>(static_cast<double>(sent) * 0.7);
    updateCard()->updateProgress(shown, total);
    if (total == sent && !progressTimer->isActive())
        progressTimer->start(timerInterval);
}

void MainWindow::updateProcessVirtual()
{
    if (updateDialog && updateDialog->isVisible())
        updateDialog->updateProgressVirtual();
    else if (progressTimer->isActive())
        progressTimer->stop();
}

void MainWindow::on_btn_get_file_clicked()
{
    // A folder that is gone would put its name into the dialog's file-name
    // box: only a folder that exists is offered.
    const QString folder = packageStartFolder(UserSettings::value(QStringLiteral("file_path")).toString());
    // The dialog leaves the window's title in sight, so it is clear who asks.
    const QRect title(ui->widget_title->mapToGlobal(QPoint(0, 0)), ui->widget_title->size());
    const QString chosen = askOpenFileName(this, tr("openfile"), folder, tr("Firmware package (*.7z)"), title);
    if (chosen.isEmpty())
        return;

    const QFileInfo info(chosen);
    FLOG_DEBUG() << " file name " << chosen;
    showPackageName(info.fileName());
    filePath = chosen;
    UserSettings::setValues(
        { { QStringLiteral("file_path"), info.absolutePath() }, { QStringLiteral("file_name"), filePath } });
}

void MainWindow::showPackageName(const QString &name)
{
    // A file's name may hold a line break too.
    const QString whole = oneLineText(name);
    const QString shown = QFontMetrics(ui->label_name->font()).elidedText(whole, Qt::ElideRight, nameWidth);
    ui->label_name->setText(shown);
    ui->label_name->setToolTip(shown == whole ? QString() : plainToolTip(whole));
    // The whole name, not the cut one.
    ui->label_name->setAccessibleName(tr("str_firmware_file").arg(whole));
}

QString MainWindow::shortOutsideText(const QString &text) const
{
    return statusNote->fontMetrics().elidedText(oneLineText(text), Qt::ElideMiddle, nameWidth / 2);
}

void MainWindow::on_btn_update_clicked()
{
    // A cancelled staging winds down within a block; one at a time. The run
    // is held until its result has been taken, so it covers the thread too.
    if (stagingRun)
        return;
    // The card is up while an upgrade runs: a second start would stage a new
    // package over the one being sent.
    if (updateDialog && updateDialog->isVisible()) {
        FLOG_WARN() << FLOG_LABEL << " refused: an upgrade is under way";
        return;
    }
    if (filePath.isEmpty()) {
        showTip(tr("unselect file"), TipOk::Shown);
        return;
    }
    if (worker && !worker->isConnected()) {
        showTip(tr("dongle is unPlug"), TipOk::Shown);
        return;
    }
    if (!QFileInfo::exists(filePath)) {
        showTip(tr("file is not exist"), TipOk::Shown);
        return;
    }
    // The folders first (the lock file lives in the data folder), then the
    // lock, held until the transfer ends.
    const FolderCheck folder = ensureUpdateFolder();
    if (!folder.ok()) {
        FLOG_ERROR() << FLOG_LABEL << folder.message;
        showTip(folderProblemTip(folder), TipOk::Shown);
        return;
    }
    if (!holdUpdateFolder())
        return;

    startStaging();
}

void MainWindow::startStaging()
{
    // A copy and digest of a large package take seconds: the window stays
    // responsive, shows how far it is and lets the user cancel.
    auto run = std::make_shared<StagingRun>();
    stagingRun = run;
    DongleUpdateDialog *card = updateCard();
    // Nothing staged shows as 0 % whatever the size: the staging reports the
    // size with its first block, and the GUI thread need not ask the disk.
    card->showPreparing(0, 0);
    card->move(dialogPosition(card));
    card->setModal(true);
    card->show();
    progressShowTimer->start();

    if (!stagingWatcher) {
        stagingWatcher = new QFutureWatcher<StagingResult>(this);
        connect(stagingWatcher, &QFutureWatcherBase::finished, this, &MainWindow::stagingFinished);
    }
    stagedPackage = {};
    const QString package = filePath;
    const QString folder = updateFolder();
    stagingWatcher->setFuture(QtConcurrent::run([run, package, folder] {
        return Staging::stage(
            package, folder, [&run](qint64 staged, qint64 total) { run->progress.store(total, staged); }, &run->cancel);
    }));
}

void MainWindow::cancelPreparing()
{
    FLOG_DEBUG() << FLOG_LABEL;
    if (stagingRun)
        stagingRun->cancel = true;
}

void MainWindow::stagingFinished()
{
    const StagingResult staged = stagingWatcher->result();
    const std::shared_ptr<StagingRun> run = std::move(stagingRun);
    // The dongle it was meant for left meanwhile (perhaps not yet announced).
    if ((run && run->dongleLeft) || (worker && !worker->isConnected())) {
        if (staged.ok())
            QFile::remove(staged.package.packagePath);
        FLOG_DEBUG() << FLOG_LABEL << " the dongle left " << filePath;
        if (updateDialog)
            updateDialog->hide();
        showTip(tr("dongle is unPlug"), TipOk::Shown);
        return;
    }
    if (run && run->cancel && staged.ok()) {
        // Cancel came after the last block: the user still said no.
        QFile::remove(staged.package.packagePath);
        updateFolderLock.reset();
        FLOG_DEBUG() << FLOG_LABEL << " cancelled " << filePath;
        return;
    }
    // A package that did not reach the update folder whole, or an ini the
    // dongle cannot check it against, must not be sent.
    if (!staged.ok()) {
        updateFolderLock.reset();
        FLOG_ERROR() << FLOG_LABEL << " staging failed " << staged.message;
        if (updateDialog)
            updateDialog->hide();
        if (staged.error != StagingResult::Cancelled)
            showTip(stagingFailureTip(staged), TipOk::Shown);
        return;
    }
    stagedPackage = staged.package;
    checkUpdateResult(UpdateState::Start);
}

void MainWindow::on_btn_log_clicked()
{
    if (!worker)
        return;
    if (!worker->isConnected()) {
        showTip(tr("dongle is unPlug"), TipOk::Shown);
        return;
    }
    const FolderCheck folder = PrivateFolder::ensure(UpdateThread::logFolder());
    if (!folder.ok()) {
        FLOG_ERROR() << FLOG_LABEL << folder.message;
        showTip(folderProblemTip(folder), TipOk::Shown);
        return;
    }
    connect(worker, &UpdateThread::signalLogSaveStatus, this, &MainWindow::onLogSaveStatus,
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    worker->sendGetLog();
    if (logTimer->isActive())
        logTimer->stop();
    logTimer->start(timerInterval);
    logTicks = 0;
    showTip(tr("waitting Log"), TipOk::Hidden);
}

void MainWindow::onLogSaveStatus(bool saved)
{
    logTimer->stop();
    if (saved) {
        const SavedLog log = worker->getSavedLog();
        if (log.folderOpened) {
            if (tipDialog)
                tipDialog->reject();
            return;
        }
        // No file manager showed the folder: the user learns where the
        // file is (in place of the waiting tip, as the failure below).
        FLOG_INFO() << FLOG_LABEL << "the log's folder was not opened; told the user " << log.path;
        showTip(tr("str_log_saved_at").arg(QDir::toNativeSeparators(log.path)), TipOk::Shown);
        return;
    }
    // The answer usually arrives inside the waiting tip's modal loop. Closing
    // that tip first would leave its loop unwinding, and the failure tip would
    // be refused as a recursive run and never appear; the open card takes the
    // failure text in place instead.
    showTip(tr("open log fail"), TipOk::Shown);
}

void MainWindow::openLogSlot()
{
    FLOG_DEBUG() << "MainWindow::openLogSlot" << logTicks;
    ++logTicks;
    if (logTicks <= logTickLimit)
        return;
    showTip(tr("open log fail"), TipOk::Shown);
    FLOG_DEBUG() << "MainWindow::openLogSlot"
                 << "time out!";
    logTimer->stop();
}

void MainWindow::on_pushButton_reset_clicked()
{
    if (!worker) {
        showTip(tr("dongle is unPlug"), TipOk::Shown);
        return;
    }
    // The reset's files go into a private folder under the data folder: a
    // data folder others could tamper with is refused before anything is asked.
    const FolderCheck dataCheck = PrivateFolder::ensure(dataFolder());
    if (!dataCheck.ok()) {
        FLOG_ERROR() << FLOG_LABEL << dataCheck.message;
        showTip(folderProblemTip(dataCheck), TipOk::Shown);
        return;
    }
    // The reset erases the dongle's user settings: only on the user's word.
    if (!placedTip()->askConfirmation(tr("str_reset_confirm"))) {
        FLOG_INFO() << FLOG_LABEL << " cancelled";
        return;
    }
    // The reset goes through adb, not the HID link, so it needs no HID connection.
    worker->requestResetUserData();
    showTip(tr("str_reseting_usr_data"), TipOk::Hidden);
}

void MainWindow::on_pushButton_clicked()
{
    if (!worker || !worker->isConnected()) {
        showTip(tr("dongle is unPlug"), TipOk::Shown);
        return;
    }
    worker->requestPairInfo();
    showTip(tr("str_getting_pari_info"), TipOk::Hidden);
}
