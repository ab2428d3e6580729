// The window's own options: the real fluxmender answers --help and --version
// on standard output and exits, before it needs a display, before the
// one-window check looks for a running window and before it writes a log.

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void answersAndExits_data();
    void answersAndExits();
};

void CommandLineTest::answersAndExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answer"); // the start of standard output; empty: handed to Qt
    QTest::addColumn<bool>("windowRunning"); // another window listens for a second start

    QTest::newRow("--help") << QStringList { "--help" } << "Usage: fluxmender [--help] [--version]" << false;
    QTest::newRow("-h") << QStringList { "-h" } << "Usage: fluxmender [--help] [--version]" << false;
    QTest::newRow("--help after one of Qt's own options")
        << QStringList { "-platform", "offscreen", "--help" } << "Usage: fluxmender" << false;
    QTest::newRow("--version") << QStringList { "--version" } << "fluxmender 1.2.609" << false;
    QTest::newRow("--version while a window runs: it is not asked to show itself")
        << QStringList { "--version" } << "fluxmender 1.2.609" << true;
    QTest::newRow("a longer word than --help is not --help: it goes to Qt")
        << QStringList { "--helpful" } << QString() << false;
}

void CommandLineTest::answersAndExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);
    QFETCH(bool, windowRunning);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    for (const char *name : { "data", "config", "runtime" })
        QVERIFY(dir.mkpath(QLatin1String(name)));
    QVERIFY(QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QLocalServer running;
    int asked = 0;
    if (windowRunning) {
        QVERIFY(running.listen(dir.filePath("runtime/fluxmender-window")));
        connect(&running, &QLocalServer::newConnection, this, [&asked] { ++asked; });
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A window would need this platform, which does not exist: only an
    // answer that starts nothing of Qt's ends well.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath("data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath("runtime"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(root.path());
    program.start(QStringLiteral(FLUXMENDER_EXECUTABLE), arguments);
    QVERIFY2(program.waitForFinished(20000), "fluxmender did not end");
    QCoreApplication::processEvents(); // a connection the window would have seen
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());

    if (answer.isEmpty()) {
        // Qt was asked for the platform and refused: the word was passed on.
        QVERIFY(program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0);
        QVERIFY2(err.contains(QStringLiteral("platform plugin")), qPrintable(err));
        QVERIFY(!out.contains(QStringLiteral("Usage")));
        return;
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(out.startsWith(answer), qPrintable(out));
    QCOMPARE(err, QString());
    if (answer.startsWith(QLatin1String("Usage"))) {
        QVERIFY(out.contains(QStringLiteral("--version")));
        QVERIFY(out.contains(QStringLiteral("fluxmender-cli")));
    } else {
#if FLUX_USES_EXAMPLE
        // A build (and a package) with the example deployment settings says so.
        QCOMPARE(out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("fluxmender 1.2.609~example"));
        QVERIFY(out.contains(QStringLiteral("not for deployment")));
#else
        QCOMPARE(out, QStringLiteral("fluxmender 1.2.609\n"));
#endif
    }
    // Nothing of the window started: no log, no socket of its own, no
    // request to a running window.
    QVERIFY(!QFileInfo::exists(dir.filePath("data/Fluxmender")));
    QCOMPARE(QDir(dir.filePath("runtime")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        windowRunning ? QStringList { QStringLiteral("fluxmender-window") } : QStringList());
    QCOMPARE(asked, 0);
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
