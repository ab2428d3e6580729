#pragma once

#include "Staging.h"
#include "StatusCodes.h"
#include "TipDialog.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QCloseEvent;
class QLabel;
class QMenu;
class QMouseEvent;
class QPaintEvent;
class QTimer;
class UpdateThread;
class ProgressRelay;
struct StagingResult;
template <typename T> class QFutureWatcher;
class DongleUpdateDialog;
class FileLock;

namespace Ui {
class MainWindow;
}

// The tool's only top-level window: shows the dongle's state, turns button
// presses into requests to the worker and the worker's reports into labels,
// tips and states of the update dialog. Every member runs on the GUI thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window (also from the tray) and raises it above the others;
    // a second start of the tool asks the running one for this.
    void bringForward();
    // True when the frame is painted opaque because no compositor runs.
    bool opaqueFrame() const { return !testAttribute(Qt::WA_TranslucentBackground); }
    // The large watermark the window draws behind its panel; main() decodes it
    // ahead (ImagePreload) while the window is built.
    static QString watermarkImage();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_btn_close_clicked();
    void closeApp();
    void systemTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void statusChanged(int state);
    void updateDongleProcess(qint64 total, qint64 sent);
    void updateProcessVirtual();
    void on_btn_get_file_clicked();
    void on_btn_update_clicked();
    void on_btn_log_clicked();
    void onLogSaveStatus(bool saved);
    void openLogSlot();
    void on_pushButton_reset_clicked();
    void on_pushButton_clicked();
    void dongleOpenRefused(int error, const QString &message);
    void dongleOpenRefusalEnded();

private:
    // The window's update state, as the update card and the worker's reports
    // bring it; passed on to the worker with the staged package.
    void checkUpdateResult(UpdateState state);
    // Plain text unless the caller built rich text with outside text escaped.
    void showTip(const QString &text, TipOk ok, Qt::TextFormat format = Qt::PlainText);
    QPoint dialogPosition(const QWidget *dialog) const;
    // The tray's menu; the icon itself comes after the first frame.
    void setUpTray();
    void showTrayIcon();
    // The update card, built on first use.
    DongleUpdateDialog *updateCard();
    // Shows the newest staging or transfer progress, if any came since the last look.
    void showLatestProgress();
    // The tip card, made on first use and placed over the window.
    TipDialog *placedTip();
    void noteReturnAfterUpgrade();
    void setUpWatermark();
    void setUpKeyboardAndNames();
    void setUpStatusNote();
    // The chosen package's file name, on one line within nameWidth.
    void showPackageName(const QString &name);
    // A version or a system's reason inside a sentence of the status note:
    // on one line, cut in its middle to half of nameWidth.
    QString shortOutsideText(const QString &text) const;
    void showStatusNote();
    // Stages the chosen package on a pool thread while the card shows it.
    void startStaging();
    void stagingFinished();
    // The card's cancel while the package is being staged.
    void cancelPreparing();
    // Takes the update folder's lock (from staging to the end of the
    // transfer); false, with a tip naming its holder, when another has it.
    bool holdUpdateFolder();

    // The window tests read the timers and keep the parentless objects alive.
    static QList<QObject *> &processLifetimeObjects();
    friend struct MainWindowProbe;

    Ui::MainWindow *ui = nullptr;
    QPoint dragOffset;
    bool dragging = false;
    float scale = 1.0f;
    QMenu *trayMenu = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    bool trayIconQueued = false;
    QAction *openAction = nullptr;
    QAction *exitAction = nullptr;
    UpdateThread *worker = nullptr;
    DongleUpdateDialog *updateDialog = nullptr;
    QTimer *progressTimer = nullptr;
    QString filePath;
    int nameWidth = 0;
    TipDialog *tipDialog = nullptr;
    QTimer *logTimer = nullptr;
    int logTicks = 0;
    // The worker's progress reports land here, one per chunk; the window looks
    // at the newest on progressShowTimer while the card is up.
    std::shared_ptr<ProgressRelay> progressRelay;
    QTimer *progressShowTimer = nullptr;
    // The line under the connection text: why a plugged dongle cannot be
    // used, or else what the last accepted upgrade changed.
    QLabel *statusNote = nullptr;
    QString openRefusal;
    QString upgradeNote;
    // The version the dongle reported when the upgrade started; kept until
    // the dongle comes back after an accepted upgrade.
    QString versionBeforeUpgrade;
    QString serialBeforeUpgrade;
    bool upgradeAccepted = false;
    // The staging under way, shared with the thread that runs it; null when none.
    struct StagingRun;
    std::shared_ptr<StagingRun> stagingRun;
    QFutureWatcher<StagingResult> *stagingWatcher = nullptr;
    // What the last staging put in the update folder: handed to the worker
    // with the start and with every retry.
    StagedPackage stagedPackage;
    // Held from the staging to the end of the transfer, so that another
    // window (or a test) cannot stage over the files being sent.
    std::unique_ptr<FileLock> updateFolderLock;
};
