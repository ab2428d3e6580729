// fluxmender-cli upgrade: what comes back after the dongle's restart decides
// the result. Only the dongle that took the package, saying which firmware it
// runs, confirms the upgrade; an unchanged version is said as such, and
// --expect-version holds the result to the version a script wants.

#include "CliTestCase.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Upgrades a simulated dongle whose restart is varied row by row, and compares exit code, last
// line and JSON object with the row. Qt Test calls each test slot once per row that the slot of
// the same name ending in _data has filled in. Exit code 0 stands for a confirmed upgrade, 1 for a
// dongle back with another version than the expected one, 5 for an upgrade left unconfirmed. A
// second table misuses --expect-version and requires exit code 2 before a command reaches the
// dongle.
class CliUpgradeReturnTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void whatComesBack_data();
    void whatComesBack();
    void expectVersionUsage_data();
    void expectVersionUsage();
};

void CliUpgradeReturnTest::whatComesBack_data()
{
    QTest::addColumn<QVariantMap>("restart"); // over a quick restart to V2.0.0
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("lastLine"); // of standard output, or the error sentence
    // A QVariant column instead of a bool, because three outcomes must be told apart: changed,
    // unchanged, and not known because no confirmed version was read.
    QTest::addColumn<QVariant>("versionChanged"); // in the JSON object; invalid: absent

    QTest::newRow("back with the new version")
        << QVariantMap() << QStringList() << 0 << "The dongle is back and runs firmware V2.0.0." << QVariant(true);
    // Without --expect-version an unchanged version still counts as success; only the sentence and
    // versionChanged tell it from a real change.
    QTest::newRow("back with the same version")
        << QVariantMap { { "version", "V1.0.0" } } << QStringList() << 0
        << "The dongle is back and still runs firmware V1.0.0: the version did not change." << QVariant(false);
    QTest::newRow("back but mute")
        << QVariantMap { { "mute", true } } << QStringList() << 5
        << "The dongle accepted the package and a dongle came back, but it answers nothing: the upgrade is not "
           "confirmed."
        << QVariant();
    // The row gives the serial number as zz99 and the sentence must show ZZ99, so it is reported
    // in upper case.
    QTest::newRow("another dongle back in its place")
        << QVariantMap { { "serialNumber", "zz99" } } << QStringList() << 5
        << "The dongle accepted the package, but another dongle (serial number ZZ99, not AB12) came back in its "
           "place."
        << QVariant();
    QTest::newRow("the expected version") << QVariantMap() << QStringList { "--expect-version", "V2.0.0" } << 0
                                          << "The dongle is back and runs firmware V2.0.0." << QVariant(true);
    // versionChanged is true although the run fails: V1.0.0 did become V2.0.0, and only the
    // comparison with V2.0.1 turns the exit code to 1.
    QTest::newRow("another version than the expected one")
        << QVariantMap() << QStringList { "--expect-version", "V2.0.1" } << 1
        << "The dongle is back but runs firmware V2.0.0, not the expected V2.0.1." << QVariant(true);
    // The whole version has to match; a comparison of beginnings would accept V2.0 for V2.0.0.
    QTest::newRow("the expected version is a prefix of the one back")
        << QVariantMap() << QStringList { "--expect-version", "V2.0" } << 1
        << "The dongle is back but runs firmware V2.0.0, not the expected V2.0." << QVariant(true);
    // The unmet expectation outranks the unchanged version: the same restart that gives exit code
    // 0 without the option gives 1 here, with the mismatch sentence.
    QTest::newRow("the same version, another one expected")
        << QVariantMap { { "version", "V1.0.0" } } << QStringList { "--expect-version", "V2.0.0" } << 1
        << "The dongle is back but runs firmware V1.0.0, not the expected V2.0.0." << QVariant(false);
}

void CliUpgradeReturnTest::whatComesBack()
{
    QFETCH(QVariantMap, restart);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, lastLine);
    QFETCH(QVariant, versionChanged);

    QVariantMap comeback = quickRestart("V2.0.0").toVariantMap();
    // insert() replaces the value of a key that is already there, so a row with only "version" set
    // to V1.0.0 overrides V2.0.0 and keeps the timing of the quick restart.
    for (auto it = restart.constBegin(); it != restart.constEnd(); ++it)
        comeback.insert(it.key(), it.value());
    const QJsonArray bus { dongle({ { "restart", comeback } }) };
    const QString package = writePackage(bytesOfSize(3000));
    const QStringList arguments
        = options + QStringList { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"), package };

    const Run text = run(arguments, bus);
    QCOMPARE(text.exitCode, exitCode);
    // The steps on standard error, the result (or the error, last) apart.
    const QStringList errLines = QString::fromUtf8(text.err).split('\n', Qt::SkipEmptyParts);
    if (exitCode == 0) {
        QVERIFY2(!text.err.contains("fluxmender-cli:"), text.err.constData());
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        // value() gives an empty string for index -1, so a run that printed nothing fails the
        // comparison, where at() would abort the test program.
        QCOMPARE(lines.value(lines.size() - 1), lastLine);
    } else {
        QCOMPARE(errLines.value(errLines.size() - 1), QStringLiteral("fluxmender-cli: %1").arg(lastLine));
        // Unconfirmed, nothing says it is back; another version than the
        // expected one is said as what came back.
        QCOMPARE(text.out.contains("The dongle is back and"), exitCode == 1);
    }

    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, bus);
    QCOMPARE(structured.exitCode, exitCode);
    const QJsonObject object = json(structured);
    // The default is the opposite of what is expected, so a missing "ok" fails: with exit code 0
    // it would read as false against true.
    QCOMPARE(object.value("ok").toBool(exitCode != 0), exitCode == 0);
    // The default -1 matters for the successful rows, where a missing field would otherwise read
    // as 0 and pass.
    QCOMPARE(object.value("exitCode").toInt(-1), exitCode);
    if (exitCode != 0)
        QCOMPARE(object.value("error").toString(), lastLine);
    if (versionChanged.isValid())
        QCOMPARE(object.value("versionChanged").toBool(!versionChanged.toBool()), versionChanged.toBool());
    else
        QVERIFY(!object.contains("versionChanged"));
}

void CliUpgradeReturnTest::expectVersionUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // The option stands last, so there is nothing after it that could be taken for its value. No
    // package is written in this test; fw.7z is only a name, and the errors must come without
    // reading it.
    QTest::newRow("without a version") << QStringList { "upgrade", "fw.7z", "--expect-version" }
                                       << "The option --expect-version needs a firmware version.";
    QTest::newRow("with another command") << QStringList { "--expect-version", "V2.0.0", "info" }
                                          << "The option --expect-version belongs to upgrade only.";
    QTest::newRow("with --all") << QStringList { "--expect-version", "V2.0.0", "upgrade", "--all", "fw.7z" }
                                << "The option --expect-version checks one dongle; it does not go with --all.";
    QTest::newRow("with --watch") << QStringList { "--expect-version", "V2.0.0", "upgrade", "--watch", "fw.7z" }
                                  << "The option --expect-version checks one dongle; it does not go with --watch.";
}

void CliUpgradeReturnTest::expectVersionUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const Run result = run(arguments, { dongle() });
    QCOMPARE(result.exitCode, 2);
    // Compared as a whole, newline included, so that no usage text or second message can follow
    // the sentence.
    QCOMPARE(QString::fromUtf8(result.err), QStringLiteral("fluxmender-cli: %1\n").arg(error));
    QVERIFY(commandsSent().isEmpty());
}

QTEST_GUILESS_MAIN(CliUpgradeReturnTest)
#include "tst_cli_upgradereturn.moc"
