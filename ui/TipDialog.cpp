#include "TipDialog.h"

#include "ScreenScale.h"
#include "ui_TipDialog.h"

TipDialog::TipDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TipDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    const float scale = screenScaleFactor();
    resize(static_cast<int>(300 * scale), static_cast<int>(200 * scale));
    setScaledPixelFont(ui->label_tip, 15, scale);
    setScaledPixelFont(ui->btn_ok, 15, scale);
}

TipDialog::~TipDialog()
{
    delete ui;
}

void TipDialog::showMessage(const QString &text, bool withButton)
{
    ui->label_tip->setText(text);
    // The whole bottom area goes, not just the button, so the text centres
    // on the card.
    ui->widget_buttom->setVisible(withButton);
    // A recursive exec() is refused by QDialog and returns at once; the
    // running modal loop keeps going with the new text.
    exec();
}

void TipDialog::on_btn_ok_clicked()
{
    accept();
}
