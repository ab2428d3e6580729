// The rule that keeps secrets out of the log: every JSON member whose name
// contains "pass", "psk", "secret" or "key", in any letter case and at any
// depth, shows as the mask; everything else stays as it was. Then the real
// worker's pairing query through the simulated dongle: the user still gets
// the values, the log gets none of them.

#include "LogCollector.h"
#include "SecretMask.h"
#include "WorkerRig.h"

#include <QJsonDocument>
#include <QtTest>

using FluxLog::maskSecrets;

// The two tables check the text masking and the name test on their own. The last test follows one
// reply through the worker, to show that the masking is really applied on the way to the log.
class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void keyNames_data();
    void keyNames();
    void pairingLogKeepsSecretsOut();
};

// In the expected texts %1 stands for the mask. QString::arg replaces every occurrence of it, so
// one call fills a row with several secrets.
void TestSecretMask::rule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    const QString m = FluxLog::secretMask();

    QTest::newRow("top-level password") << R"({"ssid":"net","password":"s3cr3t"})"
                                        << QString(R"({"ssid":"net","password":"%1"})").arg(m);
    QTest::newRow("letter case does not matter")
        << R"({"Password":"a","PSK":"b","wifiPassWord":"c"})"
        << QString(R"({"Password":"%1","PSK":"%1","wifiPassWord":"%1"})").arg(m);
    QTest::newRow("nested object") << R"({"wifi":{"ssid":"n","psk":"s3cr3t"},"ok":true})"
                                   << QString(R"({"wifi":{"ssid":"n","psk":"%1"},"ok":true})").arg(m);
    QTest::newRow("objects inside an array")
        << R"({"list":[{"clientSecret":"x1"},{"name":"y"},{"apiKey":"x2"}]})"
        << QString(R"({"list":[{"clientSecret":"%1"},{"name":"y"},{"apiKey":"%1"}]})").arg(m);
    // The mask is put in as a quoted string whatever the type of the value was, which keeps the
    // result valid JSON.
    QTest::newRow("a number, a literal and null")
        << R"({"key":12345678,"passOk":true,"secret":null,"n":1})"
        << QString(R"({"key":"%1","passOk":"%1","secret":"%1","n":1})").arg(m);
    // A container is replaced as a whole, including members with harmless names. The "after"
    // member shows that masking stops at the matching bracket.
    QTest::newRow("a whole object or array under a secret name")
        << R"({"keys":{"a":"x","b":["y"]},"passwords":["p1","p2"],"after":1})"
        << QString(R"({"keys":"%1","passwords":"%1","after":1})").arg(m);
    QTest::newRow("a name spelled with escapes")
        << R"({"p\u0061ss":"x","\u0050SK":"y"})" << QString(R"({"p\u0061ss":"%1","\u0050SK":"%1"})").arg(m);
    // Quotes inside the string value are escaped, and those around the mask must be too, or the
    // outer JSON would break.
    QTest::newRow("JSON text inside a string value")
        << R"({"config":"{\"psk\":\"s3cr3t\",\"ssid\":\"n\"}"})"
        << QString(R"({"config":"{\"psk\":\"%1\",\"ssid\":\"n\"}"})").arg(m);
    QTest::newRow("indented, blanks around the colon")
        << "{\n    \"ssid\": \"net\",\n    \"password\" : \"s3cr3t\"\n}\n"
        << QString("{\n    \"ssid\": \"net\",\n    \"password\" : \"%1\"\n}\n").arg(m);
    // The value ends in an escaped backslash followed by the real closing quote. Taking that quote
    // for an escaped one would run the mask on into the "ssid" member.
    QTest::newRow("quotes and backslashes inside the secret")
        << R"({"password":"a \"b\" \\","ssid":"c"})" << QString(R"({"password":"%1","ssid":"c"})").arg(m);
    // Decoded, the first value reads a","psk":"b, which only looks like the start of another
    // member. It stays as it is, and the real "psk" after it is masked.
    QTest::newRow("an escaped quote in an earlier value")
        << R"({"ssid":"a\",\"psk\":\"b","psk":"s3cr3t"})" << QString(R"({"ssid":"a\",\"psk\":\"b","psk":"%1"})").arg(m);
    QTest::newRow("JSON inside other text, as adb prints it")
        << "cat: done\n{\"pairing\": {\"passcode\": \"1234\"}}\nend"
        << QString("cat: done\n{\"pairing\": {\"passcode\": \"%1\"}}\nend").arg(m);
    // Without a closing quote the secret runs to the end of the text. The mask gets its own
    // closing quote, but the missing brace is not added.
    QTest::newRow("a reply cut off inside the secret")
        << R"({"ssid":"n","password":"s3cr)" << QString(R"({"ssid":"n","password":"%1")").arg(m);
    QTest::newRow("values that merely contain the words stay") << R"({"ssid":"my passkey","note":"psk secret"})"
                                                               << R"({"ssid":"my passkey","note":"psk secret"})";
    // A name counts only when a colon follows the closing quote, so quoted words in a sentence are
    // left alone.
    QTest::newRow("a quoted word in prose is no member") << R"(the "psk" is set; "key" too)"
                                                         << R"(the "psk" is set; "key" too)";
    QTest::newRow("text without JSON") << "adb: no devices/emulators found"
                                       << "adb: no devices/emulators found";
    QTest::newRow("an unclosed quote") << R"(say "hello)"
                                       << R"(say "hello)";
    QTest::newRow("empty") << ""
                           << "";
}

// Rows that are not a JSON object, such as prose or a cut-off reply, skip the last check, since
// there is no validity to preserve.
void TestSecretMask::rule()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(maskSecrets(text), masked);
    // Masking what is masked changes nothing more.
    QCOMPARE(maskSecrets(masked), masked);
    // Valid JSON stays valid JSON.
    if (QJsonDocument::fromJson(text.toUtf8()).isObject())
        QVERIFY2(QJsonDocument::fromJson(masked.toUtf8()).isObject(), qPrintable(masked));
}

void TestSecretMask::keyNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("secret");
    QTest::newRow("password") << "password" << true;
    QTest::newRow("upper case") << "PASSWORD" << true;
    QTest::newRow("passphrase") << "wpa_passphrase" << true;
    QTest::newRow("psk") << "Psk" << true;
    QTest::newRow("secret") << "client_SECRET" << true;
    QTest::newRow("key") << "deviceKey" << true;
    QTest::newRow("ssid") << "ssid" << false;
    QTest::newRow("country code") << "countryCode" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSecretMask::keyNames()
{
    QFETCH(QString, name);
    QFETCH(bool, secret);
    QCOMPARE(FluxLog::isSecretKey(name), secret);
}

// Both directions matter here: the values must reach the user unchanged and must be missing from
// the log.
void TestSecretMask::pairingLogKeepsSecretsOut()
{
    rig::Home home;
    QVERIFY(home.valid);
    // Emptied before the worker starts, so that the lines read at the end belong to this exchange.
    LogCollector &log = LogCollector::install();
    log.clear();
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    // The secrets sit at the top level, in a nested object and in an object inside an array. Each
    // value is distinct, so a failure tells which place leaked.
    dongle->setPairInfo(
        R"({"ssid":"net","Password":"Pw-one-11","wifi":{"psk":"Psk-two-22"},"hosts":[{"apiKey":"Key-three-33"}]})");
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    worker->requestPairInfo();
    // The whole list is compared, so an extra or repeated status fails the test as well as a
    // missing one.
    QTRY_COMPARE(worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_PAIR_INFO_RESULT }));
    const QString shown = worker->getPairInfo();
    // The worker is stopped before the log is read, so lines it writes on its way out are searched
    // too.
    QVERIFY(worker.stop());

    // The user reads every value.
    for (const char *value : { "Pw-one-11", "Psk-two-22", "Key-three-33" })
        QVERIFY2(shown.contains(QLatin1String(value)), qPrintable(shown));
    // The log holds the reply, masked.
    const QString all = log.lines().join(QLatin1Char('\n'));
    // The reply is logged as a quoted string, so its own quotes appear escaped. Finding "ssid"
    // proves that the reply was logged at all; without this, an empty log would pass the search
    // for secrets below.
    QVERIFY(all.contains(QStringLiteral("\\\"ssid\\\"")));
    for (const char *value : { "Pw-one-11", "Psk-two-22", "Key-three-33" })
        QVERIFY2(!all.contains(QLatin1String(value)), qPrintable(all));
    QVERIFY(all.contains(FluxLog::secretMask()));
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
