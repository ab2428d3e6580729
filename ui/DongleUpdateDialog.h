#pragma once

#include <QDialog>

class PreparingPage;
class QKeyEvent;

namespace Ui {
class DongleUpdateDialog;
}

// The always-on-top card that follows a firmware upgrade: a progress page,
// a success page and a failure page with cancel and retry. The main window
// drives it through the public slots; the user's choice on the failure page
// comes back through the two signals.
class DongleUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DongleUpdateDialog(QWidget *parent = nullptr);
    ~DongleUpdateDialog() override;

signals:
    void retryUpdateFW();
    void cancelUpdateFW();
    // Cancel pressed while the package was being prepared; the card has closed.
    void cancelPreparing();

public slots:
    // Shows read/total on a 0..1000 bar, computed in 64 bits. A total of
    // zero or less only brings up the progress page.
    void updateProgress(qlonglong read, qlonglong total);
    void updateFail(int errorCode);
    // Full bar at once, the success page a second later, and the card closes
    // itself after six seconds if it still shows that page.
    void updateSuccess();
    // One step of the slow creep while the dongle installs; stops short of
    // the full bar, which only a success fills.
    void updateProgressVirtual();
    void reset();
    // The package being staged before the transfer: its own page and bar.
    void showPreparing(qlonglong staged, qlonglong total);
    // The dongle went away: after a success (even one whose page is not up
    // yet) that is its restart and closes the card, otherwise it is a failure
    // that cannot be retried.
    void dongleDismiss();

public:
    // Escape does what the page's own buttons allow: cancel while the package
    // is prepared, cancel on the failure page, and nothing while the package
    // is sent or installed (hiding the card then would free the window for a
    // second start over the file being sent).
    void reject() override;

private slots:
    void on_btn_retry_clicked();
    void on_btn_cancel_clicked();

private:
    // Enter presses the failure page's focused button (Retry first, while it
    // may be used) and closes the success page; on the progress page it does
    // nothing.
    void keyPressEvent(QKeyEvent *event) override;
    void showProgressValue(int value);
    // The preparing page's Cancel, by button or Escape.
    void closePreparing();

    Ui::DongleUpdateDialog *ui = nullptr;
    PreparingPage *preparingPage = nullptr;
    bool successArrived = false;
    // Counts the runs, so that the timers of an earlier success leave a
    // newer run's pages alone.
    int run = 0;
};
