// The quit-on-signal unit both executables use: a signal reaches the callback
// once, with its number, through the event loop; SIGPIPE no longer ends the
// process; a forked copy that gets one before it execs ends by it and the
// process that forked it hears nothing.
#include "QuitOnSignals.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class QuitSignalsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        callOnQuitSignals(this, [this](int signal) { received << signal; });
    }

    void eachSignalOnce_data()
    {
        QTest::addColumn<QList<int>>("raised");
        QTest::newRow("SIGTERM") << QList<int> { SIGTERM };
        QTest::newRow("SIGINT") << QList<int> { SIGINT };
        QTest::newRow("SIGHUP") << QList<int> { SIGHUP };
        QTest::newRow("two in a row") << QList<int> { SIGHUP, SIGTERM };
    }
    void eachSignalOnce()
    {
        QFETCH(QList<int>, raised);
        received.clear();
        for (int signal : raised)
            ::raise(signal);
        QTRY_COMPARE(received, raised);
        // Many more passes of the event loop: no signal is delivered again.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCOMPARE(received, raised);
    }

    void forkedCopyEndsByItsOwnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    // As a child program between its fork and its exec: the signal sent to
    // it (terminating a child that is still starting) must neither reach the
    // parent's callback nor leave the child running.
    void forkedCopyEndsByItsOwnSignal()
    {
        QFETCH(int, signal);
        received.clear();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status), "the copy outlived its signal");
        QCOMPARE(WTERMSIG(status), signal);
        // Whatever the copy wrote is in the socket before this one: only
        // the parent's own signal comes through.
        ::raise(SIGHUP);
        QTRY_VERIFY(received.contains(SIGHUP));
        QCOMPARE(received, QList<int> { SIGHUP });
    }

    void closedPipeIsAnError()
    {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        ::close(fds[0]);
        const char byte = 'x';
        errno = 0;
        QCOMPARE(::write(fds[1], &byte, 1), ssize_t(-1));
        QCOMPARE(errno, EPIPE);
        ::close(fds[1]);
    }

private:
    QList<int> received;
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quitsignals.moc"
