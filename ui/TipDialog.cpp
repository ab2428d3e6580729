#include "TipDialog.h"

#include "ScreenScale.h"
#include "ui_TipDialog.h"

#include <QScreen>
#include <QScrollArea>

TipDialog::TipDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TipDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    // The message sits in a borderless, see-through scroll area in the
    // label's place, so a long text scrolls instead of stretching the card.
    auto *scroll = new QScrollArea(ui->widget_2);
    scroll->setObjectName(QStringLiteral("scrollArea_tip"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#scrollArea_tip, QScrollArea#scrollArea_tip > QWidget "
                                         "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    ui->horizontalLayout_2->replaceWidget(ui->label_tip, scroll);
    scroll->setWidget(ui->label_tip);
    ui->label_tip->setTextFormat(Qt::PlainText);

    const float scale = screenScaleFactor();
    resize(static_cast<int>(300 * scale), static_cast<int>(200 * scale));
    setScaledPixelFont(ui->label_tip, 15, scale);
    setScaledPixelFont(ui->btn_ok, 15, scale);
}

TipDialog::~TipDialog()
{
    delete ui;
}

void TipDialog::showMessage(const QString &text, bool withButton, Qt::TextFormat format)
{
    ui->label_tip->setTextFormat(format == Qt::RichText ? Qt::RichText : Qt::PlainText);
    ui->label_tip->setText(text);
    // The whole bottom area goes, not just the button, so the text centres
    // on the card.
    ui->widget_buttom->setVisible(withButton);
    fitIntoScreen();
    // A recursive exec() is refused by QDialog and returns at once; the
    // running modal loop keeps going with the new text.
    exec();
}

void TipDialog::fitIntoScreen()
{
    const QScreen *shown = screen();
    if (!shown)
        return;
    const QRect area = shown->availableGeometry();
    setMaximumSize(area.size());
    QRect card = geometry();
    card.setSize(card.size().boundedTo(area.size()));
    card.moveLeft(qBound(area.left(), card.left(), area.right() - card.width() + 1));
    card.moveTop(qBound(area.top(), card.top(), area.bottom() - card.height() + 1));
    setGeometry(card);
}

void TipDialog::on_btn_ok_clicked()
{
    accept();
}
