// Lines queued when the process ends are written before it is gone: the
// probe logs and ends at once, by returning from main, by exit() on another
// thread, and with a line logged from a static destructor after the logger's
// exit step.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestLogExit : public QObject
{
    Q_OBJECT

private slots:
    void queuedLinesWrittenAtExit_data();
    void queuedLinesWrittenAtExit();
};

void TestLogExit::queuedLinesWrittenAtExit_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QByteArray>("lastLine");
    QTest::newRow("return from main, a few lines") << "return" << 3 << QByteArray(" probe line 2 \"payload\" ");
    QTest::newRow("return from main with the ring full")
        << "return" << 50000 << QByteArray(" probe line 49999 \"payload\" ");
    QTest::newRow("exit() on another thread")
        << "exit-from-thread" << 20000 << QByteArray(" probe line 19999 \"payload\" ");
    QTest::newRow("a line from a static destructor after the logger's exit step")
        << "static-destructor" << 20000 << QByteArray(" from a static destructor ");
}

void TestLogExit::queuedLinesWrittenAtExit()
{
    QFETCH(QString, mode);
    QFETCH(int, lines);
    QFETCH(QByteArray, lastLine);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("probe.txt"));
    QProcess probe;
    probe.start(QStringLiteral(LOG_EXIT_PROBE), { path, QString::number(lines), mode });
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> written = file.readAll().split('\n');
    QVERIFY(written.last().isEmpty());
    written.removeLast();
    QCOMPARE(written.size(), lines + (mode == QLatin1String("static-destructor") ? 1 : 0));
    for (int i = 0; i < lines; ++i) {
        const QByteArray expected = " probe line " + QByteArray::number(i) + " \"payload\" ";
        QVERIFY2(written.at(i).endsWith(expected), written.at(i).constData());
    }
    QVERIFY2(written.last().endsWith(lastLine), written.last().constData());
}

QTEST_GUILESS_MAIN(TestLogExit)
#include "tst_logexit.moc"
