#include "DongleUpdateDialog.h"

#include "PreparingPage.h"
#include "ScreenScale.h"
#include "WindowFrame.h"
#include "ui_DongleUpdateDialog.h"

#include <QKeyEvent>
#include <QTimer>

DongleUpdateDialog::DongleUpdateDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::DongleUpdateDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    fitCardToCompositor(this);

    const float scale = screenScaleFactor();
    // The scaled card is a little wider than the form (457 against 454).
    resize(static_cast<int>(457 * scale), static_cast<int>(307 * scale));
    setScaledPixelFont(ui->label_update_tip, 15, scale);
    setScaledPixelFont(ui->label_value, 15, scale);
    setScaledPixelFont(ui->label_title, 20, scale);
    setScaledPixelFont(ui->label_restart_tip, 20, scale);
    setScaledPixelFont(ui->label_failure_code, 15, scale);
    setScaledPixelFont(ui->label_fialure_tiltle, 20, scale);
    setScaledPixelFont(ui->btn_retry, 15, scale);
    setScaledPixelFont(ui->btn_cancel, 15, scale);

    // Not part of the form: the page shown while the package is staged.
    preparingPage = new PreparingPage(ui->label_title, ui->label_value, ui->progressBar, ui->btn_cancel);
    ui->stackedWidget->addWidget(preparingPage);
    connect(preparingPage, &PreparingPage::cancelClicked, this, &DongleUpdateDialog::closePreparing);
    ui->stackedWidget->setCurrentWidget(ui->page_updating);
}

DongleUpdateDialog::~DongleUpdateDialog()
{
    delete ui;
}

void DongleUpdateDialog::showProgressValue(int value)
{
    ui->progressBar->setValue(value);
    ui->label_value->setText(QString::number(value / 10) + QLatin1Char('%'));
}

void DongleUpdateDialog::updateProgress(qlonglong read, qlonglong total)
{
    ui->stackedWidget->setCurrentWidget(ui->page_updating);
    if (total <= 0)
        return; // nothing sensible to show; keep the last value
    const int value = static_cast<int>((read * 1000) / total);
    // QProgressBar ignores a value beyond its range, so a read past the total
    // leaves the bar where it was while the label shows the overshoot.
    showProgressValue(value);
}

void DongleUpdateDialog::updateFail(int errorCode)
{
    ui->stackedWidget->setCurrentWidget(ui->page_failure);
    const QString text = (errorCode >= 1 && errorCode <= 5) ? tr("error code:%1,write data error")
                                                            : tr("error code:%1,read data error");
    ui->label_failure_code->setText(text.arg(errorCode));
    if (ui->btn_retry->isEnabled())
        ui->btn_retry->setFocus();
}

void DongleUpdateDialog::updateSuccess()
{
    ui->stackedWidget->setCurrentWidget(ui->page_updating);
    showProgressValue(ui->progressBar->maximum());

    // The dongle may restart before the success page is up: its departure
    // still reads as that success.
    successArrived = true;
    // Bound to the dialog so that they die with it; a later run makes them
    // void.
    const int thisRun = run;
    QTimer::singleShot(1000, Qt::PreciseTimer, this, [this, thisRun] {
        if (thisRun == run)
            ui->stackedWidget->setCurrentWidget(ui->page_success);
    });
    QTimer::singleShot(6000, Qt::CoarseTimer, this, [this, thisRun] {
        if (thisRun == run && isVisible() && ui->stackedWidget->currentWidget() == ui->page_success)
            accept();
    });
}

void DongleUpdateDialog::updateProgressVirtual()
{
    if (ui->stackedWidget->currentWidget() != ui->page_updating)
        return;
    const int next = ui->progressBar->value() + 5;
    if (next < ui->progressBar->maximum())
        showProgressValue(next);
}

void DongleUpdateDialog::reset()
{
    ui->stackedWidget->setCurrentWidget(ui->page_updating);
    ui->progressBar->setValue(0);
    ui->label_value->setText(QStringLiteral("0%"));
    ui->btn_retry->setEnabled(true);
    successArrived = false;
    ++run;
}

void DongleUpdateDialog::showPreparing(qlonglong staged, qlonglong total)
{
    ui->stackedWidget->setCurrentWidget(preparingPage);
    preparingPage->showStaged(staged, total);
}

void DongleUpdateDialog::dongleDismiss()
{
    if (successArrived) {
        accept();
        return;
    }
    ui->stackedWidget->setCurrentWidget(ui->page_failure);
    ui->label_failure_code->setText(tr("dongle dismiss !"));
    ui->btn_retry->setEnabled(false);
}

void DongleUpdateDialog::reject()
{
    QWidget *page = ui->stackedWidget->currentWidget();
    if (page == preparingPage)
        closePreparing();
    else if (page == ui->page_failure)
        on_btn_cancel_clicked();
}

void DongleUpdateDialog::closePreparing()
{
    accept();
    emit cancelPreparing();
}

void DongleUpdateDialog::on_btn_retry_clicked()
{
    // The main window answers with reset() and a new run.
    emit retryUpdateFW();
}

void DongleUpdateDialog::on_btn_cancel_clicked()
{
    accept();
    emit cancelUpdateFW();
}

void DongleUpdateDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        QWidget *page = ui->stackedWidget->currentWidget();
        if (page == ui->page_success) {
            accept();
            return;
        }
        if (page == ui->page_updating)
            return; // nothing to press while the package goes out
    }
    QDialog::keyPressEvent(event);
}
