#include "TipDialog.h"

#include "CiclePushButton.h"
#include "ScreenScale.h"
#include "WindowFrame.h"
#include "ui_TipDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Cancel sits right of OK, a little apart, in the row of the form.
constexpr int cancelIndex = 3;
constexpr int buttonGap = 12;
// A result's card is larger than a message's: adb's output takes lines.
constexpr int detailsDesignWidth = 440;
constexpr int detailsDesignHeight = 300;
// The heading keeps clear of the card's rounded top edge (radius 20).
constexpr int headingDesignMargin = 14;
// A result's OK keeps the size it has on a message's card: the form's bottom
// area (62 of 200) and a third of its width.
constexpr int buttonAreaDesignHeight = 62;
constexpr int buttonDesignWidth = 100;
// A screen reader reads a card's name aloud: a flood of output is cut.
constexpr int accessibleNameLimit = 300;

// The scroll bars drawn in the card's own colours: a lighter blue track and
// a pale handle on the #1E4072 card, no arrows.
const QString cardScrollBars = QStringLiteral(
    "QScrollBar:vertical { background: #2E5082; width: 8px; margin: 0px; border: none; border-radius: 4px; }"
    "QScrollBar::handle:vertical { background: #C9D6EA; min-height: 24px; border-radius: 4px; }"
    "QScrollBar:horizontal { background: #2E5082; height: 8px; margin: 0px; border: none; border-radius: 4px; }"
    "QScrollBar::handle:horizontal { background: #C9D6EA; min-width: 24px; border-radius: 4px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

// The details of a result. It scrolls by whole lines (as a plain text view
// does) and shows only whole lines: the part of its height that holds no
// whole line is left out of the viewport at the bottom.
class DetailsView : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // Also called for the viewport's own resizes: the margin is set only
    // when it changes, or the two would chase each other.
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        const qreal line = QFontMetricsF(document()->defaultFont()).lineSpacing();
        const int height = contentsRect().height();
        int spare = 0;
        if (line > 0 && height > line)
            spare = height - static_cast<int>(std::ceil(static_cast<int>(height / line) * line));
        if (spare != bottomMargin) {
            bottomMargin = spare;
            setViewportMargins(0, 0, 0, spare);
        }
    }

private:
    int bottomMargin = 0;
};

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
    // Below it, hidden but for a result, the result's details.
    auto *area = new QWidget(ui->widget_2);
    area->setObjectName(QStringLiteral("widget_message"));
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    messageScroll = new QScrollArea(area);
    messageScroll->setObjectName(QStringLiteral("scrollArea_tip"));
    messageScroll->setFrameShape(QFrame::NoFrame);
    messageScroll->setWidgetResizable(true);
    messageScroll->setStyleSheet(QStringLiteral("QScrollArea#scrollArea_tip, QScrollArea#scrollArea_tip > QWidget "
                                                "{ background: transparent; }"));
    messageScroll->viewport()->setAutoFillBackground(false);
    delete ui->horizontalLayout_2->replaceWidget(ui->label_tip, area); // the label's old layout item
    messageScroll->setWidget(ui->label_tip);
    // setWidget turns the label's background fill on: it would paint a grey
    // box over the card.
    ui->label_tip->setAutoFillBackground(false);
    ui->label_tip->setTextFormat(Qt::PlainText);
    column->addWidget(messageScroll);

    details = new DetailsView(area);
    details->setObjectName(QStringLiteral("text_details"));
    details->setReadOnly(true);
    // Lines then start at the viewport's top at every scroll position (a
    // margin would shift them by its height once scrolled); the view sits
    // inside the card's margins already.
    details->document()->setDocumentMargin(0);
    details->setFrameShape(QFrame::NoFrame);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long line of output wraps, even without a blank in it.
    details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    details->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    details->setStyleSheet(
        QStringLiteral("QPlainTextEdit#text_details { background: transparent; color: white; border: none; }"));
    details->viewport()->setAutoFillBackground(false);
    details->hide();
    column->addWidget(details, 1);
    // Every scroll bar of the card (a long message's, a result's) in its
    // colours. On the bars themselves: a sheet of the dialog or the views
    // reaches them only once they are polished again.
    for (QScrollBar *bar :
        { messageScroll->verticalScrollBar(), messageScroll->horizontalScrollBar(), details->verticalScrollBar() })
        bar->setStyleSheet(cardScrollBars);

    const float scale = screenScaleFactor();
    messageSize = QSize(static_cast<int>(300 * scale), static_cast<int>(200 * scale));
    detailsSize = QSize(static_cast<int>(detailsDesignWidth * scale), static_cast<int>(detailsDesignHeight * scale));
    headingMargin = static_cast<int>(headingDesignMargin * scale);
    buttonAreaHeight = static_cast<int>(buttonAreaDesignHeight * scale);
    buttonWidth = static_cast<int>(buttonDesignWidth * scale);
    resize(messageSize);
    setScaledPixelFont(ui->label_tip, 15, scale);
    setScaledPixelFont(ui->btn_ok, 15, scale);
    details->setFont(ui->label_tip->font());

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
    setTabOrder(cancelButton, messageScroll);
    setTabOrder(messageScroll, details);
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

void TipDialog::setMessage(const QString &text, Qt::TextFormat format, MessageRole role)
{
    const bool asHeading = role == MessageRole::Heading;
    QLabel *label = ui->label_tip;
    label->setTextFormat(format == Qt::RichText ? Qt::RichText : Qt::PlainText);
    label->setText(text);
    label->setAlignment(asHeading ? Qt::AlignHCenter | Qt::AlignTop : Qt::AlignCenter);
    details->setVisible(asHeading);
    auto *column = static_cast<QVBoxLayout *>(messageScroll->parentWidget()->layout());
    // A result's lines keep as clear of its OK below as its heading of the top.
    column->setContentsMargins(0, asHeading ? headingMargin : 0, 0, asHeading ? headingMargin : 0);
    column->setStretch(0, asHeading ? 0 : 1);
    // The form's proportions would grow the button with the larger card.
    ui->widget_buttom->setMinimumHeight(asHeading ? buttonAreaHeight : 0);
    ui->widget_buttom->setMaximumHeight(asHeading ? buttonAreaHeight : QWIDGETSIZE_MAX);
    ui->btn_ok->setMaximumWidth(asHeading ? buttonWidth : QWIDGETSIZE_MAX);
    if (asHeading) {
        // The heading takes the height it needs at the card's width; the
        // details the rest.
        messageScroll->setMinimumHeight(0);
        messageScroll->setMaximumHeight(QWIDGETSIZE_MAX);
        layout()->activate();
        messageScroll->setFixedHeight(label->heightForWidth(messageScroll->viewport()->width()) + headingMargin / 2);
    } else {
        messageScroll->setMinimumHeight(0);
        messageScroll->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // An open card measures its new text at once; a hidden one when it is
    // shown (showEvent).
    if (isVisible())
        refreshMessageArea();
    messageScroll->verticalScrollBar()->setValue(0);
    messageScroll->horizontalScrollBar()->setValue(0);

    // A screen reader announces the card by its name: the message itself,
    // not the window title every card shares.
    QString name = format == Qt::RichText ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    name = name.simplified();
    if (name.size() > accessibleNameLimit)
        name = name.left(accessibleNameLimit) + QChar(0x2026);
    setAccessibleName(name);
}

void TipDialog::refreshMessageArea()
{
    // A text set while the card was hidden posted no layout request to the
    // hidden scroll area: without one it would keep the scroll bar (and the
    // height) of the message before.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(messageScroll, &request);
}

void TipDialog::showEvent(QShowEvent *event)
{
    // Laid out at its size by now, and not yet painted.
    QDialog::showEvent(event);
    refreshMessageArea();
}

void TipDialog::resizeCard(const QSize &size)
{
    if (size == this->size())
        return;
    const QSize before = this->size();
    setGeometry(
        QRect(pos() + QPoint((before.width() - size.width()) / 2, (before.height() - size.height()) / 2), size));
}

void TipDialog::showMessage(const QString &text, TipOk ok, Qt::TextFormat format)
{
    resizeCard(messageSize);
    setMessage(text, format, MessageRole::Message);
    setAccessibleDescription(QString());
    showButtons(ok == TipOk::Shown ? Buttons::Ok : Buttons::None);
    fitIntoScreen();
    // A recursive exec() is refused by QDialog and returns at once; the
    // running modal loop keeps going with the new text.
    exec();
}

void TipDialog::showDetails(const QString &heading, const QString &text)
{
    resizeCard(detailsSize);
    details->setPlainText(text);
    details->verticalScrollBar()->setValue(0);
    setMessage(heading, Qt::PlainText, MessageRole::Heading);
    QString description = text.simplified();
    if (description.size() > accessibleNameLimit)
        description = description.left(accessibleNameLimit) + QChar(0x2026);
    setAccessibleDescription(description);
    showButtons(Buttons::Ok);
    fitIntoScreen();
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
    resizeCard(messageSize);
    setMessage(text, Qt::PlainText, MessageRole::Message);
    setAccessibleDescription(QString());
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
