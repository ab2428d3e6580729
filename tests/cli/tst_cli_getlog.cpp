// fluxmender-cli get-log: where the dongle's log goes, and a stream that
// breaks off.

#include "CliTestCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

// Runs get-log against a simulated dongle and checks where the log ends up and what is reported
// about it. Each test describes the dongle as a JSON bus, hands it to run() with the arguments,
// then compares the exit code, the output and the files on disk. A file that the run must replace
// or leave alone is written and closed beforehand, because the later checks measure against it. Qt
// Test calls the _data slot first, then brokenLogStream once per row.
class CliGetLogTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void getLogDefaultPlace();
    void getLogToOutputFile();
    void brokenLogStream_data();
    void brokenLogStream();
};

void CliGetLogTest::getLogDefaultPlace()
{
    QByteArray log;
    // The line is 16 bytes long, so the loop ends at 1968 bytes after 123 rounds and truncate()
    // cuts the last 6. The result matches the frame sizes below, 976 + 976 + 10 = 1962, which
    // makes the last frame a short one.
    while (log.size() < 1962)
        log += "dongle log line\n";
    log.truncate(1962);
    const QJsonArray bus { dongle(
        { { "log", QString::fromLatin1(log) }, { "logFrameSizes", QVariantList { 976, 976, 10 } } }) };
    const Run text = run({ QStringLiteral("get-log") }, bus);
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    // In the data folder, not the working directory.
    const QString saved = path(QStringLiteral("data/Fluxmender/log/log.zip"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("work/log"))));
    QCOMPARE(QString::fromUtf8(text.out), QStringLiteral("Saved the dongle's log to %1 (1962 bytes).\n").arg(saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), log);

    // The first run's log is already in place here, and the same path must come back: a repeated
    // fetch reuses the name.
    const Run structured = run({ QStringLiteral("get-log"), QStringLiteral("--json") }, bus);
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("path").toString(), saved);
    QCOMPARE(qint64(object.value("bytes").toDouble()), qint64(1962));
}

void CliGetLogTest::getLogToOutputFile()
{
    const QJsonArray bus { dongle({ { "logSize", 5000 } }) };
    const QString target = path(QStringLiteral("elsewhere/dongle.zip"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(bytesOfSize(9000)); // a longer, older log is replaced whole
    old.close();

    const Run result = run({ QStringLiteral("get-log"), QStringLiteral("-o"), target }, bus);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(target.toUtf8()), result.out.constData());
    // Writing 5000 bytes over the old 9000 without shortening the file would leave its size at
    // 9000.
    QCOMPARE(QFileInfo(target).size(), qint64(5000));
    // The log was written beside its destination and renamed into place.
    QCOMPARE(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("dongle.zip") });
    // The working folder is left alone when the log goes elsewhere.
    QVERIFY(!QFile::exists(path(QStringLiteral("work/log"))));
}

void CliGetLogTest::brokenLogStream_data()
{
    QTest::addColumn<QString>("breakMode");
    QTest::newRow("dongle falls silent after two frames") << "silence";
    QTest::newRow("dongle pulled out after two frames") << "unplug";
}

void CliGetLogTest::brokenLogStream()
{
    QFETCH(QString, breakMode);
    const QJsonArray bus { dongle({ { "logSize", 10000 }, { "breakLogAfter", 2 }, { "breakMode", breakMode } }) };
    const QString target = path(QStringLiteral("kept.zip"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier log");
    old.close();

    const Run result
        = run({ QStringLiteral("--json"), QStringLiteral("get-log"), QStringLiteral("--output"), target }, bus);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.err.contains("could not be fetched"));
    // With --json a failure still yields an object, and its exitCode must agree with that of the
    // process.
    QCOMPARE(json(result).value("exitCode").toInt(), 1);
    // A failed fetch leaves the earlier file as it was, and nothing beside it.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier log"));
    // filter() matches the lower-case word anywhere in a name, so kept.zip drops out, while a
    // leftover carrying that word at the top of the temporary folder fails the test.
    QCOMPARE(QDir(temp->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral("fluxmender")),
        QStringList {});
}

QTEST_GUILESS_MAIN(CliGetLogTest)
#include "tst_cli_getlog.moc"
