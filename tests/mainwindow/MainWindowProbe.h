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
// creates without a parent; keepAlive() holds on to them after a test window
// is destroyed, as the process would until it ends.
struct MainWindowProbe
{
    static QTimer *progressTimer(MainWindow &window) { return window.progressTimer; }
    static QTimer *logTimer(MainWindow &window) { return window.logTimer; }
    static int logTicks(MainWindow &window) { return window.logTicks; }
    static void setLogTicks(MainWindow &window, int ticks) { window.logTicks = ticks; }
    static UpdateThread *worker(MainWindow &window) { return window.worker; }
    static DongleUpdateDialog *updateDialog(MainWindow &window) { return window.updateDialog; }
    static TipDialog *tipDialog(MainWindow &window) { return window.tipDialog; }
    static QSystemTrayIcon *trayIcon(MainWindow &window) { return window.trayIcon; }
    static QAction *exitAction(MainWindow &window) { return window.exitAction; }
    static QAction *openAction(MainWindow &window) { return window.openAction; }
    static int nameWidth(MainWindow &window) { return window.nameWidth; }
    static bool dragging(MainWindow &window) { return window.dragging; }

    static void keepAlive(MainWindow &window)
    {
        *kept() << window.worker << window.updateDialog << window.tipDialog << window.progressTimer << window.logTimer;
    }

    // The kept dialogs' native windows hold on to the screen; they go before
    // the application object does, or the platform cannot release the screen.
    static void releaseDialogs()
    {
        for (QObject *&object : *kept()) {
            if (object && object->isWidgetType()) {
                delete object;
                object = nullptr;
            }
        }
    }

private:
    // Never destroyed, so the objects are still reachable when the leak
    // checker looks at exit, after static destructors have run.
    static QList<QObject *> *kept()
    {
        static auto *objects = new QList<QObject *>;
        return objects;
    }
};
