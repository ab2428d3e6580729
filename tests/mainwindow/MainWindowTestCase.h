#pragma once

// What the main window tests share: the real window and worker against the
// simulated dongle and the fake adb, in a temporary home whose data, config,
// user home and working folders stand in for the user's. QtTest runs the
// slots below around every test function of a test derived from it, each
// with a fresh window, shown.

#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "TestHome.h"
#include "TipDialog.h"
#include "UrlRecorder.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QLabel>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

constexpr int connectWaitMs = 10000;
const QString unplugTip = QStringLiteral("Please plug in Button!");

// Answers the next confirmation card the window runs: `answer` gets the card
// once it is up with both buttons shown.
class ConfirmationAnswer
{
public:
    explicit ConfirmationAnswer(std::function<void(TipDialog *)> answer)
        : act(std::move(answer))
    {
        poller.setInterval(5);
        QObject::connect(&poller, &QTimer::timeout, [this] {
            auto *tip = qobject_cast<TipDialog *>(QApplication::activeModalWidget());
            auto *cancel = tip ? tip->findChild<QPushButton *>(QStringLiteral("btn_cancel")) : nullptr;
            if (!cancel || !cancel->isVisible())
                return;
            // The focus arrives with the window's activation, which may come a
            // few passes after the show; a second is ample for it.
            if (!cancel->hasFocus() && ++focusWaits < 200)
                return;
            poller.stop();
            question = tip->findChild<QLabel *>(QStringLiteral("label_tip"))->text();
            cancelFocused = cancel->hasFocus();
            act(tip);
        });
        poller.start();
    }
    QString question; // empty: no confirmation came up
    bool cancelFocused = false;

private:
    std::function<void(TipDialog *)> act;
    QTimer poller;
    int focusWaits = 0;
};

class MainWindowTestCase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

protected:
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name)); }
    QPushButton *button(const char *name) const { return window->findChild<QPushButton *>(QLatin1String(name)); }
    QProgressBar *progressBar() const
    {
        return MainWindowProbe::updateDialog(*window)->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    }
    QString currentPage() const
    {
        auto *stack
            = MainWindowProbe::updateDialog(*window)->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        return stack->currentWidget()->objectName();
    }
    QString dialogLabel(const char *name) const
    {
        return MainWindowProbe::updateDialog(*window)->findChild<QLabel *>(QLatin1String(name))->text();
    }
    std::shared_ptr<sim::Dongle> plugDongle(
        const QByteArray &mcu = "mcu-1", const QByteArray &serial = "sn0001", const QByteArray &version = "V1.0.0");
    // A new window in place of init()'s, for a test that installed another
    // catalogue first (the window takes its texts when it is built).
    void reopenWindow();
    bool waitConnected() const;
    QString makePackage(const QString &name, int bytes = 4096);
    void choosePackage(const QString &path);
    QStringList windowMessages(const QString &prefix);
    // Where the window keeps "settings.ini": the config folder, named here
    // from the test's own config home, not asked of the code under test.
    // And the collected log: "log" in the data folder.
    QString logFolder() const
    {
        return home.dataPath() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("/log");
    }
    QString settingsFile() const
    {
        return home.configPath() + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral("/settings.ini");
    }

    // Standard paths follow these on every call: data folder (the collected
    // log), desktop, config ("settings.ini"); nothing lands in the working
    // directory.
    TestHome home { TestHome::Data | TestHome::Config | TestHome::UserHome | TestHome::WorkingDirectory };
    QString workFolder;
    QTranslator english;
    UrlRecorder urlRecorder;
    std::unique_ptr<MainWindow> window;
};
