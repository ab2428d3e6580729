#pragma once

// What the system-level reliability tests share: the real worker loop on its
// own thread against the simulated bus, with every report it sends collected
// on the test's thread (queued, as the window receives them), and a package
// staged the way the window stages one.

#include "SimDongle.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "UpdateThread.h"
#include "UrlRecorder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPair>

#include <memory>

namespace rig {

using testfiles::md5Hex;
using testfiles::packageBytes;
using testfiles::patternBytes;
using testfiles::readFile;
using testfiles::writeFile;

// Stages `package` as the window does: chosen file, copy into the update
// folder, description with its digest. False when any step failed.
inline bool stage(const QString &chosenPath, const QByteArray &package)
{
    return testfiles::stagePackage(chosenPath, package);
}

inline QString stagedPackage()
{
    return updateFolder() + QStringLiteral("rk1126_update.7z");
}

inline QString stagedDescription()
{
    return updateFolder() + QStringLiteral("rk1126.ini");
}

const QString packageTarget = QStringLiteral("/tmp/rk1126_update.7z");

// The running worker and what it reported. Signals arrive queued on the
// thread that made the rig, so the lists are only touched there.
class Worker : public QObject
{
public:
    Worker()
    {
        thread = new UpdateThread;
        connect(thread, &UpdateThread::statusChanged, this, [this](int status) { statuses << status; });
        connect(thread, &UpdateThread::updateDongleProcess, this,
            [this](qint64 total, qint64 sent) { progress << qMakePair(total, sent); });
        connect(thread, &UpdateThread::signalLogSaveStatus, this, [this](bool saved) { logSaves << saved; });
    }
    ~Worker() override
    {
        stop();
        delete thread;
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void start() { thread->startThread(); }
    bool stop()
    {
        if (stopped)
            return true;
        stopped = thread->stopThread(5000);
        return stopped;
    }
    UpdateThread *operator->() const { return thread; }

    UpdateThread *thread = nullptr;
    QList<int> statuses;
    QList<QPair<qint64, qint64>> progress;
    QList<bool> logSaves;

private:
    bool stopped = false;
};

// A fresh data folder and working directory per test, and an empty bus.
class Home
{
public:
    Home()
    {
        valid = home.isValid();
        sim::Bus::instance().reset();
    }
    ~Home() { sim::Bus::instance().reset(); }
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;

    QString filePath(const QString &name) const { return home.filePath(name); }
    // In the data folder, not the working directory.
    QString logZip() const
    {
        return home.dataPath() + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral("/log/log.zip");
    }

    bool valid = false;

private:
    TestHome home { TestHome::Data | TestHome::WorkingDirectory };
};

// Stands in for the desktop's folder opener (called on the worker thread).
using FolderOpener = UrlRecorder;

} // namespace rig
