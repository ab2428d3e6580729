#pragma once

#include "TipDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QList>
#include <QPlainTextEdit>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTimer>

#include <functional>

// One state of the tip card as the user saw it.
struct SeenTip
{
    QString text; // the message, or a result's heading
    QString details; // a result's details below its heading (empty for a message)
    bool okShown = false;
    const TipDialog *dialog = nullptr; // the card that showed it
    QPoint pos; // where the card stood
    QRect geometry; // the card as shown
    QRect okGeometry; // its OK button, in the screen's coordinates (empty: none shown)
    QRect screenArea; // the available area of the card's screen
    Qt::TextFormat format = Qt::PlainText; // how its label reads the text
    bool operator==(const SeenTip &other) const
    {
        return text == other.text && details == other.details && okShown == other.okShown;
    }
};

// Answers the window's tip card while a slot runs it modally: it polls for
// the card, records every text it shows and presses OK on every tip that has
// one. Wait messages (no OK) are left for the window to close or replace, or
// for the test's onWaiting hook; one left open longer than the limit is
// rejected so that a broken window cannot hang the test.
class TipWatcher
{
public:
    explicit TipWatcher(int waitLimitMs = 20000)
        : waitLimit(waitLimitMs)
    {
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, [this] { poll(); });
        poller.start();
    }

    QList<SeenTip> seen; // in the order shown; a text replaced in place counts again
    bool timedOut = false; // a wait message had to be closed by the watcher
    std::function<void(const SeenTip &)> onWaiting; // once per wait message shown

    QStringList texts() const
    {
        QStringList list;
        for (const SeenTip &tip : seen)
            list << tip.text;
        return list;
    }

private:
    void poll()
    {
        auto *tip = qobject_cast<TipDialog *>(QApplication::activeModalWidget());
        if (!tip || !tip->isVisible()) {
            showing = false;
            return;
        }
        const auto *label = tip->findChild<QLabel *>(QStringLiteral("label_tip"));
        const auto *bottom = tip->findChild<QWidget *>(QStringLiteral("widget_buttom"));
        SeenTip now;
        now.text = label ? label->text() : QString();
        if (const auto *more = tip->findChild<QPlainTextEdit *>(QStringLiteral("text_details"));
            more && more->isVisibleTo(tip))
            now.details = more->toPlainText();
        now.okShown = bottom && bottom->isVisibleTo(tip);
        now.dialog = tip;
        now.pos = tip->pos();
        now.geometry = tip->frameGeometry();
        now.format = label ? label->textFormat() : Qt::PlainText;
        if (const auto *ok = tip->findChild<QAbstractButton *>(QStringLiteral("btn_ok")); ok && ok->isVisible())
            now.okGeometry = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        if (tip->screen())
            now.screenArea = tip->screen()->availableGeometry();
        if (!showing || !(now == current)) {
            showing = true;
            current = now;
            seen << now;
            waited = 0;
            if (!now.okShown && onWaiting)
                onWaiting(now);
        }
        if (!tip->isVisible())
            return; // the hook may have closed it
        if (now.okShown) {
            if (auto *ok = tip->findChild<QAbstractButton *>(QStringLiteral("btn_ok")))
                ok->click();
            showing = false;
            return;
        }
        waited += poller.interval();
        if (waited > waitLimit) {
            timedOut = true;
            tip->reject();
            showing = false;
        }
    }

    QTimer poller;
    int waitLimit;
    int waited = 0;
    bool showing = false;
    SeenTip current;
};
