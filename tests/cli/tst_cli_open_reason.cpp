// Why a dongle cannot be opened, as `list` and a waiting command say it: the
// HID library's own reason, else errno's, and never the library's "Success"
// (what it says when it recorded no error, or what strerror(0) gives).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class CliOpenReasonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(temp.isValid()); }
    void reasonShown_data();
    void reasonShown();

private:
    Run run(const QStringList &arguments, const QJsonObject &dongle) const;

    QTemporaryDir temp;
};

Run CliOpenReasonTest::run(const QStringList &arguments, const QJsonObject &dongle) const
{
    const QString scenario = temp.filePath(QStringLiteral("scenario.json"));
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(QJsonDocument(QJsonObject { { QStringLiteral("dongles"), QJsonArray { dongle } } }).toJson());
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FLUX_SIM_REPLAY"));
    env.insert(QStringLiteral("FLUX_SIM_SCENARIO"), scenario);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(temp.path());
    process.start(QStringLiteral(FLUX_CLI_SIM), arguments);
    Run result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void CliOpenReasonTest::reasonShown_data()
{
    QTest::addColumn<QJsonValue>("openError"); // errno name or number
    QTest::addColumn<QString>("libraryText"); // what hid_error says
    QTest::addColumn<QString>("reason"); // what must be shown
    QTest::newRow("errno 0 and the library says Success")
        << QJsonValue(0) << QStringLiteral("Success")
        << QStringLiteral("the HID library refused it without giving a reason (errno 0)");
    QTest::newRow("errno 0 and the library's sentence ends in Success")
        << QJsonValue(0) << QStringLiteral("Failed to open a device with path 'sim-1': Success")
        << QStringLiteral("the HID library refused it without giving a reason (errno 0)");
    QTest::newRow("an ioctl error the library does not name") << QJsonValue(
        QStringLiteral("ENOTTY")) << QStringLiteral("Success") << QStringLiteral("Inappropriate ioctl for device");
    QTest::newRow("an ioctl error the library names")
        << QJsonValue(QStringLiteral("EIO")) << QStringLiteral("ioctl (GRDESCSIZE): Input/output error")
        << QStringLiteral("ioctl (GRDESCSIZE): Input/output error");
}

void CliOpenReasonTest::reasonShown()
{
    QFETCH(QJsonValue, openError);
    QFETCH(QString, libraryText);
    QFETCH(QString, reason);
    const QJsonObject dongle { { QStringLiteral("openError"), openError },
        { QStringLiteral("openErrorText"), libraryText } };

    const Run list = run({ QStringLiteral("list") }, dongle);
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.contains(QStringLiteral("cannot be opened: ") + reason), qPrintable(list.out));
    QVERIFY2(!list.out.contains(QLatin1String("Success")), qPrintable(list.out));

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("list") }, dongle);
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject entry = QJsonDocument::fromJson(structured.out.toUtf8())
                                  .object()
                                  .value(QStringLiteral("interfaces"))
                                  .toArray()
                                  .at(0)
                                  .toObject();
    QCOMPARE(entry.value(QStringLiteral("reason")).toString(), reason);

    // A command waiting for the dongle says the same reason when it gives up.
    const Run info = run({ QStringLiteral("--wait"), QStringLiteral("10"), QStringLiteral("info") }, dongle);
    QCOMPARE(info.exitCode, 4);
    QVERIFY2(info.err.contains(QStringLiteral("cannot be opened (") + reason + QLatin1Char(')')), qPrintable(info.err));
    QVERIFY2(!info.err.contains(QLatin1String("Success")), qPrintable(info.err));
}

QTEST_GUILESS_MAIN(CliOpenReasonTest)
#include "tst_cli_open_reason.moc"
