// The locks that keep one owner at a time: a lock file held by another
// process (the lock-holder program), a planted link at a lock file, the
// dongle's lock, which needs no folder (a runtime folder others could write
// to, a planted fallback folder or a missing temporary folder change
// nothing), and the worker waiting for a dongle whose lock another exchange
// holds while its idle polling holds nothing.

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
    void theDongleLockNeedsNoFolder_data();
    void theDongleLockNeedsNoFolder();
    void workerWaitsWhileAnotherExchangeHoldsTheDongle();
    void aDongleThatCannotBeLockedIsNotInUse();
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
    const LockAttempt refused = lock.tryLock();
    QVERIFY(!refused.ok());
    QCOMPARE(refused.holder.text(), QStringLiteral("process %1 (lock-holder)").arg(other.process.processId()));
    QCOMPARE(lock.holder().text(), QStringLiteral("process %1 (lock-holder)").arg(other.process.processId()));
    // A bounded wait ends at its bound while the holder keeps it.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!lock.lock(300).ok());
    QVERIFY(clock.elapsed() >= 290);
    QVERIFY(!lock.isLocked());

    // The holder lets go in the middle of a wait: the waiter gets it then.
    QVERIFY(lock.lock(10000).ok());
    QVERIFY(lock.isLocked());
    QCOMPARE(lock.holder().text(), QStringLiteral("process %1 (tst_locks)").arg(QCoreApplication::applicationPid()));

    // Two objects of one process exclude each other too.
    FileLock second(path);
    QVERIFY(!second.tryLock().ok());
    lock.unlock();
    QVERIFY(second.tryLock().ok());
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
    const LockAttempt refused = lock.tryLock();
    QCOMPARE(refused.outcome, LockAttempt::Unusable);
    QVERIFY2(refused.message.contains(path), qPrintable(refused.message));
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep me"));
}

void LocksTest::theDongleLockNeedsNoFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a group-writable runtime folder") << "group";
    QTest::newRow("a link to a private runtime folder") << "link";
    QTest::newRow("another user's runtime folder") << "owner";
    QTest::newRow("no runtime folder and another user's folder planted in its place") << "planted";
    QTest::newRow("no runtime folder and a temporary folder that does not exist") << "no temporary folder";
}

// Once the dongle's lock lived in the runtime folder: a folder others could
// write to, or a fallback another user planted, meant every exchange was
// refused as "in use", and a missing temporary folder made a lock folder at
// the root. The dongle's own node needs no folder.
void LocksTest::theDongleLockNeedsNoFolder()
{
    QFETCH(QString, kind);

    QString folder = runtime->filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray encoded = QFile::encodeName(folder);
    const QByteArray temporary = qgetenv("TMPDIR");
    if (kind == QLatin1String("group")) {
        QCOMPARE(::chmod(encoded.constData(), 0770), 0);
    } else if (kind == QLatin1String("link")) {
        QCOMPARE(::chmod(encoded.constData(), 0700), 0);
        const QString link = runtime->filePath(QStringLiteral("run-link"));
        QVERIFY(QFile::link(folder, link));
        folder = link;
    } else if (kind == QLatin1String("owner") || kind == QLatin1String("planted")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        if (kind == QLatin1String("planted")) {
            // The name the fallback once had, in the temporary folder.
            QVERIFY(QDir().rmdir(folder));
            folder = runtime->filePath(QStringLiteral("fluxmender-runtime-%1").arg(::geteuid()));
            QVERIFY(QDir().mkdir(folder));
        }
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    }
    const QString root = QStringLiteral("/fluxmender-runtime-%1").arg(::geteuid());
    const bool rootHadOne = QFileInfo::exists(root);
    if (kind == QLatin1String("planted") || kind == QLatin1String("no temporary folder")) {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR",
            kind == QLatin1String("planted") ? QFile::encodeName(runtime->path())
                                             : QFile::encodeName(runtime->filePath(QStringLiteral("gone"))));
    } else {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    }

    TestHome home;
    QVERIFY(home.isValid());
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    {
        DongleLock lock("sim-1");
        QVERIFY2(lock.tryLock().ok(), qPrintable(lock.tryLock().message));
    }
    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    QTRY_COMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_DONGLE_CONNECTED);
    QCOMPARE(worker.getDongleLock().outcome, LockAttempt::Taken);
    QVERIFY(worker.stopThread(5000));

    // Nothing was made in the folder, nor at the root.
    if (QFileInfo(folder).isDir())
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QCOMPARE(QFileInfo::exists(root), rootHadOne);
    if (temporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temporary);
}

void LocksTest::workerWaitsWhileAnotherExchangeHoldsTheDongle()
{
    TestHome home;
    QVERIFY(home.isValid());
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    Holder other;
    // As another program would: an flock on the dongle's node.
    QVERIFY(other.start(sim::Bus::instance().nodeOf(QStringLiteral("sim-1"))));

    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    // Several passes open the dongle, but none says a word to it.
    const int opens = sim::Bus::instance().openCount();
    QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 3);
    QVERIFY(dongle->commands().isEmpty());
    QVERIFY(status.isEmpty());
    QTRY_COMPARE(worker.getDongleLock().holder.text(),
        QStringLiteral("process %1 (lock-holder)").arg(other.process.processId()));

    other.release();
    QTRY_COMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_DONGLE_CONNECTED);
    QCOMPARE(worker.getDongleLock().outcome, LockAttempt::Taken);
    QVERIFY(worker.stopThread(5000));
}

// A node that cannot be opened is said as it is, never as a holder: nobody
// holds the dongle, and nothing is said to it either.
void LocksTest::aDongleThatCannotBeLockedIsNotInUse()
{
    TestHome home;
    QVERIFY(home.isValid());
    sim::Interface iface;
    iface.node = runtime->filePath(QStringLiteral("node"));
    auto dongle = sim::Bus::instance().plug(iface);
    QVERIFY(QFile::remove(iface.node));

    DongleLock lock("sim-1");
    const LockAttempt attempt = lock.tryLock();
    QCOMPARE(attempt.outcome, LockAttempt::Unusable);
    QVERIFY2(attempt.message.contains(iface.node), qPrintable(attempt.message));

    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    QTRY_VERIFY(worker.getDongleLock().message.contains(QStringLiteral("cannot be opened")));
    QCOMPARE(worker.getDongleLock().outcome, LockAttempt::Unusable);
    QVERIFY(dongle->commands().isEmpty());
    QVERIFY(status.isEmpty());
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
        QVERIFY(lock.tryLock().ok());
        const int opens = sim::Bus::instance().openCount();
        QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 1);
        lock.unlock();
    }
    QVERIFY(worker.stopThread(5000));
}

QTEST_GUILESS_MAIN(LocksTest)
#include "tst_locks.moc"
