#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

// The update card's page while the chosen package is staged, before any byte
// goes to the dongle: a title, the staged share on a bar of its own and a
// Cancel. Its texts are the card's (translation context "DongleUpdateDialog").
class PreparingPage : public QWidget
{
    Q_OBJECT
public:
    // Takes its look from the card's progress page: the title's and the
    // percentage's fonts, the bar's style sheet and the cancel button's font.
    PreparingPage(const QLabel *titleLook, const QLabel *valueLook, const QProgressBar *barLook,
        const QPushButton *buttonLook, QWidget *parent = nullptr);

    // staged of total bytes; a total of zero or less shows an empty bar.
    void showStaged(qint64 staged, qint64 total);
    int barValue() const;

signals:
    void cancelClicked();

private:
    QLabel *title = nullptr;
    QLabel *value = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *cancel = nullptr;
};
