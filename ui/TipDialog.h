#pragma once

#include <QDialog>
#include <QSize>

class QKeyEvent;
class QShowEvent;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace Ui {
class TipDialog;
}

// Whether a tip shows its OK button (and the button area below the text).
enum class TipOk { Shown, Hidden };

// The tool's message card: a centred white message on a dark blue rounded
// card, with or without an OK button. One instance is reused for every tip.
class TipDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TipDialog(QWidget *parent = nullptr);
    ~TipDialog() override;

    // Shows the text and, with TipOk::Shown, the button area, then runs the dialog
    // modally. The text is plain unless the caller says it is rich text of its
    // own (anything from the dongle, adb or a file in it escaped). A text
    // longer than the card scrolls inside it; the card never grows past its
    // screen, so OK stays in reach. Called while the dialog is already
    // running, it only replaces the text and the button area of the open
    // card and returns at once.
    void showMessage(const QString &text, TipOk ok, Qt::TextFormat format = Qt::PlainText);
    // A result with OK: the heading stays at the top of a larger card while
    // the details (plain text, line breaks kept: adb's output) scroll below
    // it by whole lines, inside the card's margins. Runs and replaces an open
    // card as showMessage does.
    void showDetails(const QString &heading, const QString &details);
    // Asks a yes-or-no question with OK and Cancel and runs the card
    // modally. True only when the user pressed OK; Cancel, Escape and a card
    // that could not be run (one already open) answer false. Enter presses
    // the focused button, which starts as Cancel: a stray key never confirms.
    // The question is plain text, as showMessage takes it.
    bool askConfirmation(const QString &text);

protected:
    // Enter presses the focused button (QDialog would press the default one
    // even after Tab moved on).
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btn_ok_clicked();

private:
    // Keeps the card within the available area of its screen.
    void fitIntoScreen();
    enum class Buttons { None, Ok, OkAndCancel };
    void showButtons(Buttons buttons);
    // Puts the text in the message area, as a message or as a result's
    // heading, and names the card by it for a screen reader.
    enum class MessageRole { Message, Heading };
    void setMessage(const QString &text, Qt::TextFormat format, MessageRole role);
    // Has the message's scroll area measure its text and its scroll bars anew.
    void refreshMessageArea();
    // Resizes the card about its centre (the caller placed it by its centre).
    void resizeCard(const QSize &size);

    Ui::TipDialog *ui = nullptr;
    QPushButton *cancelButton = nullptr;
    QScrollArea *messageScroll = nullptr;
    QPlainTextEdit *details = nullptr;
    QSize messageSize;
    QSize detailsSize;
    int headingMargin = 0;
    int buttonAreaHeight = 0;
    int buttonWidth = 0;
};
