// Reading the factory-reset script into adb commands.

#include "ResetScript.h"

#include <QFile>
#include <QtTest>

// Qt Test runs the private slots in order and pairs a slot with the one of the same name ending in
// _data, calling it once per row. The rows hold input and expected result side by side, so a new
// case usually needs just a new row. embeddedScript() has no rows: it checks the script in the
// program's resources.
class TestResetScript : public QObject
{
    Q_OBJECT
private slots:
    void embeddedScript();
    void lines_data();
    void lines();
    void readBack_data();
    void readBack();
    void errorLine_data();
    void errorLine();
};

void TestResetScript::embeddedScript()
{
    QFile file(QStringLiteral(":/res/reset-usr-data.bat"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Seven lines, each ended by CR LF, nothing after the last.
    QCOMPARE(bytes.count("\r\n"), 7);
    // The same count as for CR LF, so no line ends in a bare LF.
    QCOMPARE(bytes.count('\n'), 7);
    // The blank before the last line end matters: the parsed text checked at the end comes without
    // it, and it must not add an empty argument after sync.
    QVERIFY(bytes.endsWith(".\\adb.exe shell sync \r\n"));

    const QString folder = QStringLiteral("/home/u/.local/share/Fluxmender/reset-ab12CD");
    const QVector<ResetScriptLine> lines = parseResetScript(bytes, folder);
    QCOMPARE(lines.size(), 7);

    // The program word is gone from the expected commands: ".\adb.exe shell sync" becomes shell
    // and sync.
    const QVector<QStringList> expected {
        { "shell", "rm", "-f", "/userdata/pcmaudio.pcm" },
        { "shell", "sync" },
        { "push", folder + "/parieddevice.conf", "/userdata/screencast/" },
        { "push", folder + "/wpa_supplicant.config", "/userdata/wifi/" },
        { "shell", "chmod", "755", "/userdata/screencast/parieddevice.conf" },
        { "shell", "chmod", "755", "/userdata/wifi/wpa_supplicant.config" },
        { "shell", "sync" },
    };
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY(lines.at(i).isRunnable());
        QCOMPARE(QStringList { lines.at(i).command } + lines.at(i).arguments, expected.at(i));
    }
    QCOMPARE(lines.at(6).text, QStringLiteral(".\\adb.exe shell sync"));
}

void TestResetScript::lines_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("commands"); // command word and arguments joined by '|'; empty: not runnable

    // A bare LF yields no entry, but the second line still holds a CR, so it stays as an entry
    // with empty text that cannot run.
    QTest::newRow("empty lines are skipped")
        << QByteArray("\n\r\n.\\adb.exe shell sync\n\n") << QStringList { "", ".\\adb.exe shell sync" }
        << QStringList { "", "shell|sync" };
    // The length is given because the constructor would otherwise stop at the NUL: 22 bytes of the
    // first line, the NUL and 24 bytes of the second make 47.
    QTest::newRow("text after a NUL byte is ignored")
        << QByteArray(".\\adb.exe shell sync\r\n\0.\\adb.exe shell reboot\r\n", 47)
        << QStringList { ".\\adb.exe shell sync" } << QStringList { "shell|sync" };
    // Without a second word there is no command, yet the line keeps its entry and its text.
    QTest::newRow("a line of one word is not run")
        << QByteArray("adb\r\n.\\adb.exe shell sync") << QStringList { "adb", ".\\adb.exe shell sync" }
        << QStringList { "", "shell|sync" };
    // Two blanks in a row enclose an empty word, and that empty word lands in the command's place.
    QTest::newRow("a doubled blank before the command word is not run")
        << QByteArray(".\\adb.exe  shell sync") << QStringList { ".\\adb.exe  shell sync" } << QStringList { "" };
    // The first word is dropped whatever it is, here x.
    QTest::newRow("inner doubled blanks keep an empty argument")
        << QByteArray("x shell rm  -f") << QStringList { "x shell rm  -f" } << QStringList { "shell|rm||-f" };
    // Both places in the one word change, giving /f/a.conf=/f/b, where /f is the folder that
    // lines() passes.
    QTest::newRow("every .\\ in a word is replaced")
        << QByteArray("x push .\\a.conf=.\\b /d/") << QStringList { "x push .\\a.conf=.\\b /d/" }
        << QStringList { "push|/f/a.conf=/f/b|/d/" };
    QTest::newRow("a last line without line end")
        << QByteArray("x shell sync\r\nx shell ls") << QStringList { "x shell sync", "x shell ls" }
        << QStringList { "shell|sync", "shell|ls" };
    QTest::newRow("UTF-8 arguments") << QStringLiteral("x push .\\数据.conf /d/").toUtf8()
                                     << QStringList { QStringLiteral("x push .\\数据.conf /d/") }
                                     << QStringList { QStringLiteral("push|/f/数据.conf|/d/") };
}

void TestResetScript::lines()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, commands);

    const QVector<ResetScriptLine> lines = parseResetScript(script, QStringLiteral("/f"));
    // A different count ends the row here, which keeps the loop's index inside texts; a row needs
    // as many commands as texts.
    QCOMPARE(lines.size(), texts.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines.at(i).text, texts.at(i));
        // The bar makes an empty argument visible, as in shell|rm||-f.
        const QString joined = lines.at(i).isRunnable()
            ? (QStringList { lines.at(i).command } + lines.at(i).arguments).join('|')
            : QString();
        QCOMPARE(joined, commands.at(i));
    }
}

void TestResetScript::readBack_data()
{
    QTest::addColumn<QByteArray>("pushed");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<bool>("shown");
    // Two of these lines contain ssid, and both must come back. The psk line need not, as the
    // first row shows.
    const QByteArray twoLines = "network={\nscan_ssid=1\nssid=\"net-1\"\npsk=\"1\"\n}";
    QTest::newRow("every pushed ssid line is shown") << twoLines << "scan_ssid=1\nssid=\"net-1\"\n" << true;
    // Blanks, a tab or a CR around a line do not count, nor does the order.
    QTest::newRow("shown in another order and indentation") << twoLines << "  ssid=\"net-1\"\r\n\tscan_ssid=1\n"
                                                            << true;
    QTest::newRow("one of several pushed ssid lines is not enough") << twoLines << "ssid=\"net-1\"\n" << false;
    QTest::newRow("another network's name") << twoLines << "scan_ssid=1\nssid=\"net-2\"\n" << false;
    // The longer line contains the pushed one, so a plain substring search would accept it; whole
    // lines must match.
    QTest::newRow("a pushed line only inside a longer one") << twoLines << "scan_ssid=1\n#ssid=\"net-1\"\n" << false;
    // With nothing to look for, a check that all pushed lines came back would pass trivially; the
    // answer must be false.
    QTest::newRow("a pushed file without ssid lines is never shown") << QByteArray(
        "network={\npsk=\"1\"\n}") << "scan_ssid=1\nssid=\"net-1\"\n" << false;
    QTest::newRow("an empty pushed file and an empty read-back") << QByteArray() << QString() << false;
    QTest::newRow("nothing read back") << twoLines << QString() << false;
}

void TestResetScript::readBack()
{
    QFETCH(QByteArray, pushed);
    QFETCH(QString, readBack);
    QFETCH(bool, shown);
    QCOMPARE(readBackShowsPushed(pushed, readBack), shown);
}

void TestResetScript::errorLine_data()
{
    QTest::addColumn<QString>("standardError");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("line");
    const QString starting = QStringLiteral("* daemon not running; starting now at tcp:5037\n");
    const QString started = QStringLiteral("* daemon started successfully\n");
    QTest::newRow("the first line of standard error") << "adb: no devices/emulators found\n"
                                                      << QString() << "adb: no devices/emulators found";
    QTest::newRow("after the server's start-up notices") << starting + started + "adb: no devices/emulators found\n"
                                                         << QString() << "adb: no devices/emulators found";
    // The asterisk alone does not make a line a mere notice: this one reports a failure and wins
    // over the adb line after it.
    QTest::newRow("a notice that reports a failure")
        << starting + "* failed to start daemon\nadb: cannot connect to daemon\n"
        << QString() << "* failed to start daemon";
    // Standard error is not empty here, so its notices must not hide the text on standard output.
    QTest::newRow("an error on standard output after notices on standard error")
        << starting + started << "chmod: /userdata/x: No such file or directory\n"
        << "chmod: /userdata/x: No such file or directory";
    QTest::newRow("an error after a line that reports none")
        << "Performing Push Install\nadb: error: failed to get feature set\n"
        << QString() << "adb: error: failed to get feature set";
    QTest::newRow("no line reports an error: the first that is no notice") << starting + started
            + "device still authorizing\n" << QString() << "device still authorizing";
    // With nothing better in either stream, the first notice is returned rather than an empty
    // string.
    QTest::newRow("nothing but notices") << starting + started << QString()
                                         << "* daemon not running; starting now at tcp:5037";
    // Lines of blanks alone count as no text.
    QTest::newRow("no text at all") << "\n \n" << QString() << QString();
}

void TestResetScript::errorLine()
{
    QFETCH(QString, standardError);
    QFETCH(QString, standardOutput);
    QFETCH(QString, line);
    QCOMPARE(adbErrorLine(standardError, standardOutput), line);
}

// Runs with a core application object, so the test needs no display.
QTEST_GUILESS_MAIN(TestResetScript)
#include "tst_resetscript.moc"
