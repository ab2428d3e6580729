// The locks that keep one owner at a time: a lock file held by another
// process (the lock-holder program), a planted link at a lock file, a lock
// folder others could write to, and the worker waiting for a dongle whose
// lock another exchange holds while its idle polling holds nothing.

#include "DongleLock.h"
#include "FileLock.h"
#include "SimDongle.h"
#include "StatusCodes.h"
#include "TestHome.h"
#include "UpdateThread.h"
#include "WorkerRelay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another process holding `path` until it is ended.
struct Holder
{
    QProcess process;
    // Holds until release(), or for `ms` when given.
    bool start(const QString &path, int ms = 0)
    {
        QStringList arguments { path };
        if (ms > 0)
            arguments << QString::number(ms);
        process.start(QStringLiteral(LOCK_HOLDER_PATH), arguments);
        return process.waitForStarted(5000) && process.waitForReadyRead(5000)
            && process.readLine().trimmed() == "locked";
    }
    void release()
    {
        process.closeWriteChannel();
        process.waitForFinished(5000);
    }
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning)
            release();
    }
};

} // namespace

class LocksTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void heldElsewhereNamesItsHolder();
    void plantedLinkIsNeverWritten();
    void lockFolderMustBePrivate_data();
    void lockFolderMustBePrivate();
    void workerWaitsWhileAnotherExchangeHoldsTheDongle();
    void idlePollingHoldsNothing();

private:
    std::unique_ptr<QTemporaryDir> runtime;
};

void LocksTest::init()
{
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
}

void LocksTest::cleanup()
{
    sim::Bus::instance().reset();
    runtime.reset();
}

void LocksTest::heldElsewhereNamesItsHolder()
{
    const QString path = runtime->filePath(QStringLiteral("one.lock"));
    Holder other;
    QVERIFY(other.start(path, 1500));

    FileLock lock(path);
    QVERIFY(!lock.tryLock());
    QCOMPARE(lock.holder(), QStringLiteral("process %1 (lock-holder)").arg(other.process.processId()));
    // A bounded wait ends at its bound while the holder keeps it.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!lock.lock(300));
    QVERIFY(clock.elapsed() >= 290);
    QVERIFY(!lock.isLocked());

    // The holder lets go in the middle of a wait: the waiter gets it then.
    QVERIFY(lock.lock(10000));
    QVERIFY(lock.isLocked());
    QCOMPARE(lock.holder(), QStringLiteral("process %1 (tst_locks)").arg(QCoreApplication::applicationPid()));

    // Two objects of one process exclude each other too.
    FileLock second(path);
    QVERIFY(!second.tryLock());
    lock.unlock();
    QVERIFY(second.tryLock());
}

void LocksTest::plantedLinkIsNeverWritten()
{
    const QString target = runtime->filePath(QStringLiteral("victim.txt"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    const QString path = runtime->filePath(QStringLiteral("planted.lock"));
    QVERIFY(QFile::link(target, path));

    FileLock lock(path);
    QVERIFY(!lock.tryLock());
    QVERIFY2(lock.errorString().contains(path), qPrintable(lock.errorString()));
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep me"));
}

void LocksTest::lockFolderMustBePrivate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words");
    QTest::newRow("group-writable") << "group"
                                    << "Other users can write";
    QTest::newRow("a link to a private folder") << "link"
                                                << "is not a real folder";
    QTest::newRow("another user's") << "owner"
                                    << "belongs to another user";
}

void LocksTest::lockFolderMustBePrivate()
{
    QFETCH(QString, kind);
    QFETCH(QString, words);

    QString folder = runtime->filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray encoded = QFile::encodeName(folder);
    if (kind == QLatin1String("group")) {
        QCOMPARE(::chmod(encoded.constData(), 0770), 0);
    } else if (kind == QLatin1String("link")) {
        QCOMPARE(::chmod(encoded.constData(), 0700), 0);
        const QString link = runtime->filePath(QStringLiteral("run-link"));
        QVERIFY(QFile::link(folder, link));
        folder = link;
    } else {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QCOMPARE(::chown(encoded.constData(), 65534, 65534), 0);
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));

    DongleLock lock("sim-1");
    QVERIFY(!lock.tryLock());
    QVERIFY(!lock.lock(50));
    QVERIFY2(lock.holder().contains(words), qPrintable(lock.holder()));
    QVERIFY(lock.holder().contains(folder));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/fluxmender-dongle-sim-1.lock")));
}

void LocksTest::workerWaitsWhileAnotherExchangeHoldsTheDongle()
{
    TestHome home;
    QVERIFY(home.isValid());
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    Holder other;
    QVERIFY(other.start(DongleLock::lockFilePath("sim-1")));

    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    // Several passes open the dongle, but none says a word to it.
    const int opens = sim::Bus::instance().openCount();
    QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 3);
    QVERIFY(dongle->commands().isEmpty());
    QVERIFY(status.isEmpty());
    QTRY_COMPARE(worker.getDongleHolder(), QStringLiteral("process %1 (lock-holder)").arg(other.process.processId()));

    other.release();
    QTRY_COMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_DONGLE_CONNECTED);
    QCOMPARE(worker.getDongleHolder(), QString());
    QVERIFY(worker.stopThread(5000));
}

void LocksTest::idlePollingHoldsNothing()
{
    TestHome home;
    QVERIFY(home.isValid());
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    QTRY_COMPARE(status.count(), 1);

    // Connected and idle: another exchange can take the dongle at once and
    // keep it over several of the worker's passes.
    DongleLock lock("sim-1");
    for (int pass = 0; pass < 5; ++pass) {
        QVERIFY(lock.tryLock());
        const int opens = sim::Bus::instance().openCount();
        QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 1);
        lock.unlock();
    }
    QVERIFY(worker.stopThread(5000));
}

QTEST_GUILESS_MAIN(LocksTest)
#include "tst_locks.moc"
