// Starts the built fluxmender executable twice, as a user clicking the menu
// entry again would: the second start hands over to the first and exits 0.
// The socket between them is the user's alone.

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// A private home for the window: data, config, working and runtime folders.
struct Home
{
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Home()
    {
        const QDir dir(root.path());
        for (const char *name : { "data", "config", "home", "cwd", "tmp" })
            dir.mkpath(QLatin1String(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("TMPDIR"), path("tmp"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    }
    QString path(const char *name) const { return QDir(root.path()).filePath(QLatin1String(name)); }
    QString logFile() const { return path("data") + QStringLiteral("/Fluxmender/Fluxmender.txt"); }

    void start(QProcess &app) const
    {
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(path("cwd"));
        app.start(QStringLiteral(FLUXMENDER_EXECUTABLE), QStringList());
    }
};

} // namespace

class TestSingleWindow : public QObject
{
    Q_OBJECT

private slots:
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void windowKilledLeavesNoOwner();
    void silentListenerIsNoWindow();
    void untrustedRuntimeFolderIsNotUsed_data();
    void untrustedRuntimeFolderIsNotUsed();
};

void TestSingleWindow::secondStartHandsOver_data()
{
    QTest::addColumn<bool>("sessionRuntimeFolder");
    // The session's folder (XDG_RUNTIME_DIR), and without one the private
    // folder Qt makes under the temporary folder.
    QTest::newRow("session runtime folder") << true;
    QTest::newRow("no session runtime folder") << false;
}

void TestSingleWindow::secondStartHandsOver()
{
    QFETCH(bool, sessionRuntimeFolder);
    Home home;
    QVERIFY(home.root.isValid());
    QString runtime;
    if (sessionRuntimeFolder) {
        runtime = home.path("runtime");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        home.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    } else {
        home.env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    QProcess first;
    home.start(first);
    QVERIFY2(first.waitForStarted(10000), qPrintable(first.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(
        testfiles::readFile(home.logFile()).contains("A second start brings this window forward"), 15000);
    if (!sessionRuntimeFolder) {
        const QStringList made = QDir(home.path("tmp")).entryList({ QStringLiteral("runtime-*") }, QDir::Dirs);
        QCOMPARE(made.size(), 1);
        runtime = QDir(home.path("tmp")).filePath(made.first());
    }
    const QString socket = QDir(runtime).filePath(QStringLiteral("fluxmender-window"));
    QVERIFY(S_ISSOCK(modeOf(socket)));
    // Nobody else may connect to it, nor reach or replace it.
    QCOMPARE(modeOf(socket) & mode_t(S_IRWXG | S_IRWXO), mode_t(0));
    QCOMPARE(modeOf(runtime) & mode_t(S_IRWXG | S_IRWXO), mode_t(0));

    QProcess second;
    home.start(second);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::readFile(home.logFile()).contains("MainWindow::bringForward"), 10000);
    QCOMPARE(first.state(), QProcess::Running);
    // The second start ended before it opened the log: one start banner.
    QCOMPARE(testfiles::readFile(home.logFile()).count("Application start"), 1);

    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
}

void TestSingleWindow::windowKilledLeavesNoOwner()
{
    // A window that died without cleaning up leaves its socket behind; the
    // next start must become the window, not hand over to nobody.
    Home home;
    QVERIFY(home.root.isValid());
    const QString runtime = home.path("runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    home.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString socket = QDir(runtime).filePath(QStringLiteral("fluxmender-window"));

    QProcess first;
    home.start(first);
    QVERIFY(first.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(S_ISSOCK(modeOf(socket)), 15000);
    // The socket comes before the log: kill it once it has said it serves.
    QTRY_COMPARE_WITH_TIMEOUT(
        testfiles::readFile(home.logFile()).count("A second start brings this window forward"), 1, 15000);
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QVERIFY(S_ISSOCK(modeOf(socket)));

    QProcess next;
    home.start(next);
    QVERIFY(next.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(
        testfiles::readFile(home.logFile()).count("A second start brings this window forward"), 2, 15000);
    QCOMPARE(next.state(), QProcess::Running);

    QProcess third;
    home.start(third);
    QVERIFY(third.waitForFinished(20000));
    QCOMPARE(third.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::readFile(home.logFile()).contains("MainWindow::bringForward"), 10000);
    ::kill(pid_t(next.processId()), SIGTERM);
    QVERIFY(next.waitForFinished(20000));
    QCOMPARE(next.exitCode(), 0);
}

void TestSingleWindow::silentListenerIsNoWindow()
{
    // Something listens at the window's name, takes the connection and says
    // nothing (a window that hangs, or someone else's program): that is no
    // window, and the start becomes the window instead of ending.
    Home home;
    QVERIFY(home.root.isValid());
    const QString runtime = home.path("runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    home.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString socket = QDir(runtime).filePath(QStringLiteral("fluxmender-window"));
    QLocalServer silent;
    QVERIFY(silent.listen(socket));
    QList<QLocalSocket *> taken;
    connect(&silent, &QLocalServer::newConnection, this, [&silent, &taken] {
        while (QLocalSocket *client = silent.nextPendingConnection())
            taken << client; // read nothing, answer nothing
    });

    QProcess start;
    home.start(start);
    QVERIFY(start.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(
        testfiles::readFile(home.logFile()).contains("A second start brings this window forward"), 20000);
    QVERIFY(!taken.isEmpty());
    QCOMPARE(start.state(), QProcess::Running);
    ::kill(pid_t(start.processId()), SIGTERM);
    QVERIFY(start.waitForFinished(20000));
    QCOMPARE(start.exitCode(), 0);
}

void TestSingleWindow::untrustedRuntimeFolderIsNotUsed_data()
{
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("throughLink");
    // Whoever owns the folder, or can swap the link, could take the name
    // first and answer every later start: the window runs without a socket.
    QTest::newRow("another user's folder") << true << false;
    QTest::newRow("a symbolic link to a folder") << false << true;
}

void TestSingleWindow::untrustedRuntimeFolderIsNotUsed()
{
    QFETCH(bool, otherOwner);
    QFETCH(bool, throughLink);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    Home home;
    QVERIFY(home.root.isValid());
    const QString target = home.path("shared");
    QVERIFY(QDir().mkpath(target));
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), otherOwner ? 01777 : 0700), 0);
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    QString runtime = target;
    if (throughLink) {
        runtime = home.path("runtime");
        QVERIFY(QFile::link(target, runtime));
    }
    home.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    QProcess first;
    home.start(first);
    QVERIFY(first.waitForStarted(10000));
    // Qt refuses such a folder and falls back to a private one of its own
    // under the temporary folder; either way nothing lands in this one.
    QTRY_VERIFY_WITH_TIMEOUT(testfiles::readFile(home.logFile()).contains("A second start "), 15000);
    const QByteArray log = testfiles::readFile(home.logFile());
    QVERIFY2(!log.contains(QFile::encodeName(runtime)) && !log.contains(QFile::encodeName(target)), log.constData());
    QVERIFY(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSingleWindow)
#include "tst_singlewindow.moc"
