// Starts the built fluxmender executable as a user would, under the offscreen
// platform with its own data folder, and ends it with SIGTERM.

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QByteArray Banner = "**********************Application start**********************";

// The log lines among everything the process wrote on standard error (its
// debugger output, which also carries Qt's own messages).
QList<QByteArray> logLinesOf(const QByteArray &err)
{
    static const QRegularExpression logLine(
        QStringLiteral("^(TRACE|DEBUG|INFO |WARN |ERROR|FATAL) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QList<QByteArray> lines;
    for (const QByteArray &line : err.split('\n')) {
        if (logLine.match(QString::fromUtf8(line)).hasMatch())
            lines << line;
    }
    return lines;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void startAndTerminate_data();
    void startAndTerminate();
    void startedWithoutStandardDescriptors_data();
    void startedWithoutStandardDescriptors();
};

void TestStartup::startAndTerminate_data()
{
    // XDG_DATA_HOME relative to the temporary folder; "data" exists already,
    // anything else does not.
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QByteArray>("earlier"); // log file contents before the start
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("languageMessage");

    QTest::newRow("no data folder yet, English") << "data" << QByteArray() << "en_US.UTF-8" << QByteArray("load en.qm");
    QTest::newRow("data home not created yet, several levels deep")
        << "not/yet/there" << QByteArray() << "en_US.UTF-8" << QByteArray("load en.qm");
    QTest::newRow("existing data folder: the log file is continued")
        << "data" << QByteArray("DEBUG 2023-06-09 07:40:01.123 an earlier run \n") << "en_US.UTF-8"
        << QByteArray("load en.qm");
    QTest::newRow("simplified Chinese interface")
        << "data" << QByteArray() << "zh_CN.UTF-8" << QByteArray("load zh.qm");
    QTest::newRow("Chinese of Taiwan gets English")
        << "data" << QByteArray() << "zh_TW.UTF-8" << QByteArray("load en.qm");
}

void TestStartup::startAndTerminate()
{
    QFETCH(QString, dataHome);
    QFETCH(QByteArray, earlier);
    QFETCH(QString, locale);
    QFETCH(QByteArray, languageMessage);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir root(tmp.path());
    QVERIFY(root.mkpath(QStringLiteral("cwd")) && root.mkpath(QStringLiteral("home")));
    const QString home = root.filePath(dataHome);
    const QString logPath = home + QStringLiteral("/Fluxmender/Fluxmender.txt");
    if (!earlier.isEmpty()) {
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Fluxmender")));
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    } else if (dataHome == QLatin1String("data")) {
        QVERIFY(QDir().mkpath(home));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    for (const char *name : { "LC_ALL", "LANG", "LANGUAGE", "LC_MESSAGES" })
        env.insert(QString::fromLatin1(name), locale);
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(root.filePath(QStringLiteral("cwd")));
    app.start(QStringLiteral(FLUXMENDER_EXECUTABLE), QStringList());
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));

    // The banner is logged once the logger is set up, before the window exists.
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::readFile(logPath).contains(Banner), 15000);
    QCOMPARE(app.state(), QProcess::Running);

    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    const QByteArray err = app.readAllStandardError();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);

    const QByteArray contents = testfiles::readFile(logPath);
    QVERIFY2(contents.startsWith(earlier), contents.constData());
    const QByteArray run = contents.mid(earlier.size());
    QVERIFY2(run.endsWith('\n'), run.constData());
    const QList<QByteArray> fileLines = run.chopped(1).split('\n');

    // The first line of the run is the Debug banner line.
    QVERIFY2(fileLines.first().startsWith("DEBUG ") && fileLines.first().endsWith(" " + Banner + " "),
        fileLines.first().constData());
    // Both destinations get every line, the debugger output first: so every
    // line it showed, up to the last one of the run, is in the file too.
    QCOMPARE(fileLines, logLinesOf(err));
    // The window ends the worker loop when the event loop returns; its "quit"
    // is the run's last line and is logged just before the process exits.
    QVERIFY2(
        fileLines.last().startsWith("INFO  ") && fileLines.last().endsWith(" quit "), fileLines.last().constData());

    // The language is reported on Qt's own output, before the logger has
    // any destination, and so never reaches the log file.
    QVERIFY2(err.contains(languageMessage + '\n'), err.constData());
    QVERIFY(!run.contains("load "));
}

void TestStartup::startedWithoutStandardDescriptors_data()
{
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("standard input closed") << QList<int> { 0 };
    QTest::newRow("standard output closed") << QList<int> { 1 };
    QTest::newRow("standard error closed") << QList<int> { 2 };
    QTest::newRow("all three closed") << QList<int> { 0, 1, 2 };
}

// A descriptor the window was started without is /dev/null, never the next
// thing it opens (its event descriptor, its socket, the log file), which
// would then receive what it prints on standard error.
void TestStartup::startedWithoutStandardDescriptors()
{
    QFETCH(QList<int>, closed);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir root(tmp.path());
    for (const char *name : { "data", "config", "home", "runtime" })
        QVERIFY(root.mkpath(QLatin1String(name)));
    QVERIFY(QFile::setPermissions(
        root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    const QString logPath = root.filePath(QStringLiteral("data/Fluxmender/Fluxmender.txt"));

    // The shell closes them and becomes the window.
    QString redirections;
    for (const int fd : closed)
        redirections += QStringLiteral(" %1>&-").arg(fd);
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("exec \"$0\"") + redirections, QStringLiteral(FLUXMENDER_EXECUTABLE) });
    QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
    // Past the banner the window, its socket and its log file are all open.
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::readFile(logPath).contains("A second start"), 15000);
    QCOMPARE(app.state(), QProcess::Running);
    for (const int fd : closed) {
        const QString link = QStringLiteral("/proc/%1/fd/%2").arg(app.processId()).arg(fd);
        QCOMPARE(QFile::symLinkTarget(link), QStringLiteral("/dev/null"));
    }

    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QByteArray log = testfiles::readFile(logPath);
    QVERIFY2(log.endsWith(" quit \n"), log.constData());
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
