#pragma once

#include <QDialog>

namespace Ui {
class TipDialog;
}

// The tool's message card: a centred white message on a dark blue rounded
// card, with or without an OK button. One instance is reused for every tip.
class TipDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TipDialog(QWidget *parent = nullptr);
    ~TipDialog() override;

    // Shows the text and the button area if withButton, then runs the dialog
    // modally. The text is plain unless the caller says it is rich text of its
    // own (anything from the dongle, adb or a file in it escaped). A text
    // longer than the card scrolls inside it; the card never grows past its
    // screen, so OK stays in reach. Called while the dialog is already
    // running, it only replaces the text and the button area of the open
    // card and returns at once.
    void showMessage(const QString &text, bool withButton, Qt::TextFormat format = Qt::PlainText);

private slots:
    void on_btn_ok_clicked();

private:
    // Keeps the card within the available area of its screen.
    void fitIntoScreen();

    Ui::TipDialog *ui = nullptr;
};
