#include "TipDialog.h"

#include "CiclePushButton.h"
#include "ScreenScale.h"
#include "WindowFrame.h"
#include "ui_TipDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>

namespace {
// Cancel sits right of OK, a little apart, in the row of the form.
constexpr int cancelIndex = 3;
constexpr int buttonGap = 12;
} // namespace

TipDialog::TipDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::TipDialog)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    fitCardToCompositor(this);

    // The message sits in a borderless, see-through scroll area in the
    // label's place, so a long text scrolls instead of stretching the card.
    auto *scroll = new QScrollArea(ui->widget_2);
    scroll->setObjectName(QStringLiteral("scrollArea_tip"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#scrollArea_tip, QScrollArea#scrollArea_tip > QWidget "
                                         "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    delete ui->horizontalLayout_2->replaceWidget(ui->label_tip, scroll); // the label's old layout item
    scroll->setWidget(ui->label_tip);
    // setWidget turns the label's background fill on: it would paint a grey
    // box over the card.
    ui->label_tip->setAutoFillBackground(false);
    ui->label_tip->setTextFormat(Qt::PlainText);

    const float scale = screenScaleFactor();
    resize(static_cast<int>(300 * scale), static_cast<int>(200 * scale));
    setScaledPixelFont(ui->label_tip, 15, scale);
    setScaledPixelFont(ui->btn_ok, 15, scale);

    // Not in the form: the plain tips keep the form's single centred OK.
    cancelButton = new CiclePushButton(ui->widget);
    cancelButton->setObjectName(QStringLiteral("btn_cancel"));
    cancelButton->setText(tr("Cancel"));
    cancelButton->setSizePolicy(ui->btn_ok->sizePolicy());
    cancelButton->setFont(ui->btn_ok->font());
    cancelButton->hide();
    ui->horizontalLayout_3->insertSpacing(cancelIndex - 1, buttonGap);
    ui->horizontalLayout_3->insertWidget(cancelIndex, cancelButton);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The buttons first, then the message (it takes focus only to scroll).
    setTabOrder(ui->btn_ok, cancelButton);
    setTabOrder(cancelButton, scroll);
}

TipDialog::~TipDialog()
{
    delete ui;
}

void TipDialog::showButtons(Buttons buttons)
{
    const bool withButton = buttons != Buttons::None;
    const bool withCancel = buttons == Buttons::OkAndCancel;
    // The whole bottom area goes, not just the button, so the text centres
    // on the card.
    ui->widget_buttom->setVisible(withButton);
    cancelButton->setVisible(withCancel);
    // Two buttons share the middle of the row; one keeps the form's thirds.
    QHBoxLayout *row = ui->horizontalLayout_3;
    row->setStretch(0, 1);
    row->setStretch(1, withCancel ? 2 : 1);
    row->setStretch(cancelIndex, withCancel ? 2 : 0);
    row->setStretch(cancelIndex + 1, 1);
    if (withCancel) {
        ui->btn_ok->setDefault(false);
        cancelButton->setDefault(true);
        cancelButton->setFocus();
    } else {
        cancelButton->setDefault(false);
        ui->btn_ok->setDefault(withButton);
        if (withButton)
            ui->btn_ok->setFocus();
    }
}

void TipDialog::showMessage(const QString &text, TipOk ok, Qt::TextFormat format)
{
    ui->label_tip->setTextFormat(format == Qt::RichText ? Qt::RichText : Qt::PlainText);
    ui->label_tip->setText(text);
    showButtons(ok == TipOk::Shown ? Buttons::Ok : Buttons::None);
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

bool TipDialog::askConfirmation(const QString &text)
{
    if (isVisible())
        return false; // another card is open; the question was never seen
    ui->label_tip->setTextFormat(Qt::PlainText);
    ui->label_tip->setText(text);
    showButtons(Buttons::OkAndCancel);
    fitIntoScreen();
    const bool confirmed = exec() == QDialog::Accepted;
    showButtons(Buttons::Ok);
    return confirmed;
}

void TipDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto *focused = qobject_cast<QPushButton *>(focusWidget());
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == 0 && focused && focused->isVisible()
        && focused->isEnabled()) {
        focused->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TipDialog::on_btn_ok_clicked()
{
    accept();
}
