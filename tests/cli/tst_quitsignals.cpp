// The quit-on-signal unit both executables use: a signal reaches the callback
// once, with its number, through the event loop; SIGPIPE no longer ends the
// process.
#include "QuitOnSignals.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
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
