// Why a dongle cannot be opened, as `list` and a waiting command say it: the
// HID library's own reason, else errno's, and never the library's "Success"
// (what it says when it recorded no error, or what strerror(0) gives).

#include "CliTestCase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class CliOpenReasonTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void reasonShown_data();
    void reasonShown();
};

void CliOpenReasonTest::reasonShown_data()
{
    QTest::addColumn<QVariant>("openError"); // errno name or number
    QTest::addColumn<QString>("libraryText"); // what hid_error says
    QTest::addColumn<QString>("reason"); // what must be shown
    QTest::newRow("errno 0 and the library says Success")
        << QVariant(0) << QStringLiteral("Success")
        << QStringLiteral("the HID library refused it without giving a reason (errno 0)");
    QTest::newRow("errno 0 and the library's sentence ends in Success")
        << QVariant(0) << QStringLiteral("Failed to open a device with path 'sim-1': Success")
        << QStringLiteral("the HID library refused it without giving a reason (errno 0)");
    QTest::newRow("an ioctl error the library does not name") << QVariant(
        QStringLiteral("ENOTTY")) << QStringLiteral("Success") << QStringLiteral("Inappropriate ioctl for device");
    QTest::newRow("an ioctl error the library names")
        << QVariant(QStringLiteral("EIO")) << QStringLiteral("ioctl (GRDESCSIZE): Input/output error")
        << QStringLiteral("ioctl (GRDESCSIZE): Input/output error");
}

void CliOpenReasonTest::reasonShown()
{
    QFETCH(QVariant, openError);
    QFETCH(QString, libraryText);
    QFETCH(QString, reason);
    const QJsonArray bus { dongle(
        { { QStringLiteral("openError"), openError }, { QStringLiteral("openErrorText"), libraryText } }) };

    const Run list = run({ QStringLiteral("list") }, bus);
    QCOMPARE(list.exitCode, 0);
    QVERIFY2(list.out.contains((QStringLiteral("cannot be opened: ") + reason).toUtf8()), list.out.constData());
    QVERIFY2(!list.out.contains("Success"), list.out.constData());

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("list") }, bus);
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject entry = json(structured).value(QStringLiteral("interfaces")).toArray().at(0).toObject();
    QCOMPARE(entry.value(QStringLiteral("reason")).toString(), reason);

    // A command waiting for the dongle says the same reason when it gives up.
    const Run info = run({ QStringLiteral("--wait"), QStringLiteral("10"), QStringLiteral("info") }, bus);
    QCOMPARE(info.exitCode, 4);
    QVERIFY2(info.err.contains((QStringLiteral("cannot be opened (") + reason + QLatin1Char(')')).toUtf8()),
        info.err.constData());
    QVERIFY2(!info.err.contains("Success"), info.err.constData());
}

QTEST_GUILESS_MAIN(CliOpenReasonTest)
#include "tst_cli_open_reason.moc"
