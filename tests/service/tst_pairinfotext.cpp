// The pairing text shown to the user and the forms of the reply that reach the log.

#include "PairInfoText.h"

#include <QFile>
#include <QtTest>

// Feeds raw reply bytes to PairInfoText::fromReply and checks its result, with no dongle or worker
// involved. The lines and isObject fields are compared row by row: what the user reads, and
// whether the reply was a JSON object at all. The loggedReply and loggedJson fields are checked
// for leaks of the password and then for their exact layout. The tests share no state, so they can
// run in any order.
class TestPairInfoText : public QObject
{
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void embeddedDefaultsGiveFiveLines();
    void passwordNeverLogged_data();
    void passwordNeverLogged();
    void loggedJsonIsIndentedWithoutCountryCode();
};

void TestPairInfoText::lines_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected");
    // Tells an object with nothing to show from a reply that is no object, as both give empty
    // text.
    QTest::addColumn<bool>("isObject");

    QTest::newRow("default settings, tab-indented as the dongle keeps them")
        << QByteArray("{\n\t\"ssid\":\t\"X\",\n\t\"password\":\t\"00000000\",\n\t\"countryCode\":\t\"CN\",\n"
                      "\t\"ap_macAddress\":\t\"00:00:00:00:00:00\",\n\t\"dev_ipAddr\":\t\"10.0.0.1\",\n"
                      "\t\"judge_ifp\":\ttrue\n}")
        << QStringLiteral("ap_macAddress:00:00:00:00:00:00\ndev_ipAddr:10.0.0.1\njudge_ifp:true\n"
                          "password:00000000\nssid:X")
        << true;
    QTest::newRow("network name with blanks, commas and braces")
        << QByteArray(R"({"ssid":"My Home, 2nd {floor}"})") << QStringLiteral("ssid:My Home, 2nd {floor}") << true;
    QTest::newRow("quotes and backslashes shown unescaped")
        << QByteArray(R"({"ssid":"say \"hi\" \\o/"})") << QStringLiteral("ssid:say \"hi\" \\o/") << true;
    QTest::newRow("colons inside a value are kept")
        << QByteArray(R"({"ap_macAddress":"aa:bb:cc:dd:ee:ff","dev_ipAddr":"192.168.1.2:80"})")
        << QStringLiteral("ap_macAddress:aa:bb:cc:dd:ee:ff\ndev_ipAddr:192.168.1.2:80") << true;
    QTest::newRow("Chinese network name in UTF-8")
        << QStringLiteral("{\"ssid\":\"客厅的电视\",\"password\":\"12345678\"}").toUtf8()
        << QStringLiteral("password:12345678\nssid:客厅的电视") << true;
    QTest::newRow("countryCode is never shown")
        << QByteArray(R"({"countryCode":"US","ssid":"a"})") << QStringLiteral("ssid:a") << true;
    // Strings lose their outer quotes, while other values keep their JSON form; a string inside an
    // array, such as "x", stays quoted.
    QTest::newRow("numbers, null, arrays and objects in compact JSON")
        << QByteArray(R"({"n":12,"f":1.5,"z":null,"a":[1,"x"],"o":{"k":"v"},"b":false})")
        << QStringLiteral("a:[1,\"x\"]\nb:false\nf:1.5\nn:12\no:{\"k\":\"v\"}\nz:null") << true;
    QTest::newRow("keys in ascending order whatever the reply's order")
        << QByteArray(R"({"zz":"1","aa":"2","mm":"3"})") << QStringLiteral("aa:2\nmm:3\nzz:1") << true;
    QTest::newRow("empty object") << QByteArray("{}") << QString() << true;
    QTest::newRow("only countryCode") << QByteArray(R"({"countryCode":"CN"})") << QString() << true;
    QTest::newRow("not JSON") << QByteArray("ssid=X\npassword=1") << QString() << false;
    // Valid JSON, yet refused because the outermost value is not an object, even though it
    // contains one.
    QTest::newRow("a JSON array") << QByteArray(R"([{"ssid":"X"}])") << QString() << false;
    // Nothing is salvaged from a cut reply: the complete ssid before the break is not shown
    // either.
    QTest::newRow("cut off in the middle") << QByteArray(R"({"ssid":"X","pass)") << QString() << false;
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. One bad value rejects the whole reply instead
    // of showing replacement characters.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("{\"ssid\":\"\xff\xfe\"}") << QString() << false;
    QTest::newRow("empty") << QByteArray() << QString() << false;
}

void TestPairInfoText::lines()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    QFETCH(bool, isObject);

    const PairInfoText text = PairInfoText::fromReply(reply);
    QCOMPARE(text.lines, expected);
    QCOMPARE(text.isObject, isObject);
}

void TestPairInfoText::embeddedDefaultsGiveFiveLines()
{
    QFile file(QStringLiteral(":/res/parieddevice.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = PairInfoText::fromReply(file.readAll()).lines.split(QLatin1Char('\n'));
    // Has to pass before the loop below, which indexes the lines by the position of each key.
    QCOMPARE(lines.size(), 5);
    const QStringList keys { "ap_macAddress:", "dev_ipAddr:", "judge_ifp:", "password:", "ssid:" };
    for (int i = 0; i < keys.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(keys.at(i)), qPrintable(lines.at(i)));
    // These three are compared in full; for password and ssid only the key is checked above.
    QCOMPARE(lines.at(0), QStringLiteral("ap_macAddress:00:00:00:00:00:00"));
    QCOMPARE(lines.at(1), QStringLiteral("dev_ipAddr:10.0.0.1"));
    QCOMPARE(lines.at(2), QStringLiteral("judge_ifp:true"));
}

void TestPairInfoText::passwordNeverLogged_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The password as the user would type it, without JSON escapes; the test derives the escaped
    // form itself.
    QTest::addColumn<QString>("password");

    QTest::newRow("a string password") << QByteArray(R"({"ssid":"net","password":"s3cr3t-P4ss"})")
                                       << QStringLiteral("s3cr3t-P4ss");
    // An unquoted number, so hiding only string values would let it through.
    QTest::newRow("a numeric password") << QByteArray(R"({"ssid":"net","password":87654321})")
                                        << QStringLiteral("87654321");
    QTest::newRow("a password with quotes and blanks")
        << QByteArray(R"({"password":"a \"b\" c"})") << QStringLiteral("a \"b\" c");
    // This reply does not parse, so the password cannot be found by its key in a parsed object,
    // and still must not reach the log.
    QTest::newRow("a reply cut off after the password")
        << QByteArray(R"({"password":"s3cr3t-P4ss","ss)") << QStringLiteral("s3cr3t-P4ss");
    QTest::newRow("a reply that is not JSON") << QByteArray("password=s3cr3t-P4ss") << QStringLiteral("s3cr3t-P4ss");
}

void TestPairInfoText::passwordNeverLogged()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, password);

    const PairInfoText text = PairInfoText::fromReply(reply);
    // Neither as it is nor in its JSON-escaped form.
    QString escaped = password;
    // For the row with quotes, a "b" c becomes a \"b\" c, the way it would stand in raw JSON.
    // Without quotes both forms are equal and the second check merely repeats the first.
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    for (const QString &form : { password, escaped }) {
        // Both logged fields are checked for every reply, including those that are not JSON.
        QVERIFY2(!text.loggedReply.contains(form), qPrintable(text.loggedReply));
        QVERIFY2(!text.loggedJson.contains(form), qPrintable(text.loggedJson));
    }
}

void TestPairInfoText::loggedJsonIsIndentedWithoutCountryCode()
{
    const PairInfoText text
        = PairInfoText::fromReply(R"({"ssid":"X","password":"00000000","countryCode":"CN","judge_ifp":true})");
    // Indented by four blanks, ending in a newline, with countryCode left out. The expected text
    // takes the placeholder from mask(), so a different mask needs no change here.
    QCOMPARE(text.loggedJson,
        QStringLiteral("{\n    \"judge_ifp\": true,\n    \"password\": \"%1\",\n"
                       "    \"ssid\": \"X\"\n}\n")
            .arg(PairInfoText::mask()));
    // The compact form differs on purpose: it keeps countryCode. Its keys are sorted too, although
    // the reply began with ssid, and the password is masked in the same way.
    QCOMPARE(text.loggedReply,
        QStringLiteral(R"({"countryCode":"CN","judge_ifp":true,"password":"%1","ssid":"X"})")
            .arg(PairInfoText::mask()));
}

QTEST_GUILESS_MAIN(TestPairInfoText)
#include "tst_pairinfotext.moc"
