#pragma once

#include "DongleUpdateDialog.h"
#include "MainWindow.h"
#include "TipDialog.h"
#include "UpdateThread.h"

#include <QList>
#include <QObject>
#include <QTimer>

// What the window tests need to see of the window beyond its widgets: the two
// parentless timers and the worker. The window never deletes the objects it
// creates without a parent; its destructor hands them to the process-lifetime
// list, as in the tool, and releaseDialogs() ends the widgets among them.
struct MainWindowProbe
{
    static QTimer *progressTimer(MainWindow &window) { return window.progressTimer; }
    static QTimer *logTimer(MainWindow &window) { return window.logTimer; }
    static int logTicks(MainWindow &window) { return window.logTicks; }
    static void setLogTicks(MainWindow &window, int ticks) { window.logTicks = ticks; }
    static UpdateThread *worker(MainWindow &window) { return window.worker; }
    // The card is built on first use; asking for it builds it.
    static DongleUpdateDialog *updateDialog(MainWindow &window) { return window.updateCard(); }
    // Null until the window first needed the card.
    static DongleUpdateDialog *builtUpdateDialog(MainWindow &window) { return window.updateDialog; }
    // True while the chosen package is being staged, before the upgrade starts.
    static bool staging(MainWindow &window) { return window.stagingRun != nullptr; }
    // What a press on the update button leads to once the package is staged:
    // the card reset and shown, the upgrade asked of the worker.
    static void beginUpgrade(MainWindow &window) { window.checkUpdateResult(UpdateState::Start); }
    static TipDialog *tipDialog(MainWindow &window) { return window.tipDialog; }
    static QSystemTrayIcon *trayIcon(MainWindow &window) { return window.trayIcon; }
    static QAction *exitAction(MainWindow &window) { return window.exitAction; }
    static QAction *openAction(MainWindow &window) { return window.openAction; }
    static int nameWidth(MainWindow &window) { return window.nameWidth; }
    static bool dragging(MainWindow &window) { return window.dragging; }

    // The kept dialogs' native windows hold on to the screen; they go before
    // the application object does, or the platform cannot release the screen.
    static void releaseDialogs()
    {
        for (QObject *&object : MainWindow::processLifetimeObjects()) {
            if (object && object->isWidgetType()) {
                delete object;
                object = nullptr;
            }
        }
    }
};
