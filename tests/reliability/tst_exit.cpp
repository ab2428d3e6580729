// Quitting in the middle of an operation: the probe program (the entry
// point's start-up and shutdown with the real window and worker) presses the
// close button during an upgrade, a log retrieval or a factory reset. The
// process ends soon after, normally, and its log file is complete, its last
// line the worker's own "quit".

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class ExitTest : public QObject
{
    Q_OBJECT

private slots:
    void quitDuring_data();
    void quitDuring();
};

void ExitTest::quitDuring_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expectedLine"); // a line the interrupted operation leaves in the log
    QTest::newRow("nothing running") << "idle" << QString();
    QTest::newRow("an upgrade sending its package") << "transfer" << QStringLiteral("update errorCode  3 ");
    QTest::newRow("an upgrade waiting for the dongle's answer") << "answer" << QStringLiteral("update errorCode  6 ");
    QTest::newRow("a log retrieval") << "log" << QStringLiteral("ReadCmdStream read error ");
    QTest::newRow("the identity queries of a dongle that does not answer")
        << "identity" << QStringLiteral("COMMAND_READ_HARDWARE_INFO read error ");
    QTest::newRow("a factory reset waiting for adb") << "reset" << QStringLiteral("adb result:  0 ");
}

void ExitTest::quitDuring()
{
    QFETCH(QString, operation);
    QFETCH(QString, expectedLine);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString work = home.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("root/userdata/wifi"))));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("FAKE_ADB_ROOT"), home.filePath(QStringLiteral("root")));
    env.insert(QStringLiteral("FAKE_ADB_LOG"), home.filePath(QStringLiteral("adb-calls.txt")));
    probe.setProcessEnvironment(env);
    probe.setWorkingDirectory(work);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both moments taken on one clock, in the order the events arrive.
    QElapsedTimer clock;
    qint64 quitAt = -1;
    qint64 endAt = -1;
    QByteArray out;
    connect(&probe, &QProcess::readyReadStandardOutput, this, [&] {
        out += probe.readAllStandardOutput();
        if (quitAt < 0 && out.contains("probe: quitting\n"))
            quitAt = clock.elapsed();
    });
    connect(
        &probe, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [&] { endAt = clock.elapsed(); });
    clock.start();
    probe.start(QStringLiteral(EXIT_PROBE_PATH), { operation });
    QVERIFY(probe.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(endAt >= 0, 30000);
    QVERIFY2(quitAt >= 0, out.right(300).constData());
    const qint64 exitMs = endAt - quitAt;
    qInfo("%s: ended %lld ms after the close button", qPrintable(operation), exitMs);
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // The window stops the worker with a one-second bound; the rest is the
    // process winding down. Generous, for sanitizer builds.
    QVERIFY2(exitMs < 3000, qPrintable(QStringLiteral("%1 ms").arg(exitMs)));

    QFile logFile(home.filePath(QStringLiteral("data/Fluxmender/Fluxmender.txt")));
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray text = logFile.readAll();
    QVERIFY(text.endsWith('\n'));
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    // Every line whole: a level, the time, the items.
    const QRegularExpression shape(QStringLiteral("^(TRACE|DEBUG|INFO |WARN |ERROR|FATAL) \\d{4}-\\d\\d-\\d\\d "
                                                  "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    int closingAt = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(shape.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
        if (lines.at(i).contains("probe: closing during"))
            closingAt = i;
    }
    QVERIFY(closingAt >= 0);
    QCOMPARE(lines.last().mid(30), QByteArray("quit "));
    if (!expectedLine.isEmpty()) {
        bool found = false;
        for (const QByteArray &line : lines)
            found = found || line.mid(30) == expectedLine.toUtf8();
        QVERIFY2(found, qPrintable(expectedLine));
    }
}

QTEST_GUILESS_MAIN(ExitTest)
#include "tst_exit.moc"
