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

    // Shows the text (plain or rich, as the label detects it) and the button
    // area if withButton, then runs the dialog modally. Called while the
    // dialog is already running, it only replaces the text and the button
    // area of the open card and returns at once.
    void showMessage(const QString &text, bool withButton);

private slots:
    void on_btn_ok_clicked();

private:
    Ui::TipDialog *ui = nullptr;
};
