// The two default files of the factory reset, generated at build time from a
// deployment settings file.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestDefaultFiles : public QObject
{
    Q_OBJECT
private slots:
    void generated_data();
    void generated();
    void exampleSettingsAreEmbedded();

private:
    // Runs the generator; true when it succeeded.
    bool generate(const QByteArray &settings, const QString &outDir, QByteArray *errors);
};

bool TestDefaultFiles::generate(const QByteArray &settings, const QString &outDir, QByteArray *errors)
{
    const QString ini = outDir + QStringLiteral("/settings.ini");
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        return false;
    file.close();
    QProcess cmake;
    cmake.start(QStringLiteral(FLUX_CMAKE_COMMAND),
        { QStringLiteral("-DSETTINGS=") + ini, QStringLiteral("-DOUT_DIR=") + outDir + QStringLiteral("/out"),
            QStringLiteral("-P"), QStringLiteral(FLUX_GENERATE_DEFAULTS) });
    if (!cmake.waitForFinished(20000))
        return false;
    *errors = cmake.readAllStandardError();
    return cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0;
}

void TestDefaultFiles::generated_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QByteArray>("wpa");

    const QByteArray good = "[pairing]\nssid=Q\npassword=12345670\n[wifi]\nssid=Abc-123-xyz9\npassphrase=9876543210\n";
    QTest::newRow("well-formed settings give the byte-exact files")
        << good << true
        << QByteArray("{\n\t\"ssid\":\t\"Q\",\n\t\"password\":\t\"12345670\",\n\t\"countryCode\":\t\"CN\",\n"
                      "\t\"ap_macAddress\":\t\"00:00:00:00:00:00\",\n\t\"dev_ipAddr\":\t\"10.0.0.1\",\n"
                      "\t\"judge_ifp\":\ttrue\n}")
        << QByteArray("ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nnetwork={\nproto=WPA WPA2\n"
                      "key_mgmt=WPA-EAP WPA-PSK\npairwise=CCMP TKIP\nscan_ssid=1\nssid=\"Abc-123-xyz9\"\n"
                      "psk=\"9876543210\"\n}");
    QTest::newRow("comments, blanks around '=' and CR LF line ends")
        << QByteArray("; deployment\r\n[pairing]\r\nssid = Q\r\npassword= 12345670\r\n\r\n# wifi\r\n[wifi]\r\n"
                      "ssid =Abc-123-xyz9\r\npassphrase=9876543210\r\n")
        << true << QByteArray() << QByteArray();

    const auto bad = [&](const char *name, const QByteArray &from, const QByteArray &to) {
        QByteArray settings = good;
        settings.replace(from, to);
        QTest::newRow(name) << settings << false << QByteArray() << QByteArray();
    };
    bad("a pairing password of seven digits", "password=12345670", "password=1234567");
    bad("a pairing password with a letter", "password=12345670", "password=1234567a");
    bad("a network name of two letters", "ssid=Q\n", "ssid=QQ\n");
    bad("a quote in the Wi-Fi name", "ssid=Abc-123-xyz9", "ssid=Abc-123-xy\"9");
    bad("a Wi-Fi name of thirteen characters", "ssid=Abc-123-xyz9", "ssid=Abc-123-xyz90");
    bad("a passphrase of eleven digits", "passphrase=9876543210", "passphrase=98765432101");
    bad("no passphrase", "passphrase=9876543210\n", "");
    bad("a line that is not a setting", "[wifi]\n", "[wifi]\nwhat is this\n");
}

void TestDefaultFiles::generated()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, wpa);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray errors;
    QCOMPARE(generate(settings, dir.path(), &errors), accepted);
    if (!accepted) {
        QVERIFY(!errors.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/parieddevice.conf"))));
        return;
    }
    QFile confFile(dir.filePath(QStringLiteral("out/parieddevice.conf")));
    QFile wpaFile(dir.filePath(QStringLiteral("out/wpa_supplicant.config")));
    QVERIFY(confFile.open(QIODevice::ReadOnly));
    QVERIFY(wpaFile.open(QIODevice::ReadOnly));
    const QByteArray confBytes = confFile.readAll();
    const QByteArray wpaBytes = wpaFile.readAll();
    if (!conf.isEmpty()) {
        QCOMPARE(confBytes, conf);
        QCOMPARE(wpaBytes, wpa);
    } else {
        QVERIFY(confBytes.contains("\t\"ssid\":\t\"Q\",\n\t\"password\":\t\"12345670\",\n"));
        QVERIFY(wpaBytes.endsWith("ssid=\"Abc-123-xyz9\"\npsk=\"9876543210\"\n}"));
    }
}

void TestDefaultFiles::exampleSettingsAreEmbedded()
{
    // The build embeds what the generator makes of the settings it was given.
    QFile ini(QStringLiteral(FLUX_DEPLOYMENT_SETTINGS));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    QByteArray errors;
    QVERIFY2(generate(ini.readAll(), dir.path(), &errors), errors.constData());
    for (const QString &name : { QStringLiteral("parieddevice.conf"), QStringLiteral("wpa_supplicant.config") }) {
        QFile generated(dir.filePath(QStringLiteral("out/") + name));
        QFile embedded(QStringLiteral(":/res/") + name);
        QVERIFY(generated.open(QIODevice::ReadOnly));
        QVERIFY(embedded.open(QIODevice::ReadOnly));
        QCOMPARE(embedded.readAll(), generated.readAll());
    }
}

QTEST_GUILESS_MAIN(TestDefaultFiles)
#include "tst_defaultfiles.moc"
