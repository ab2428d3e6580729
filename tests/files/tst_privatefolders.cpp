// Folders the tool writes into are used only when private: a data folder or
// update folder planted as a link, opened to the group or to everyone, given
// to another user, or replaced by a file is refused by the staging, the
// reset, the window (its tip) and the command line (one sentence, exit 1),
// and nothing is written through it; so is a planted folder for the collected
// log. A reset folder name planted in advance is never used. The window holds
// the update folder's lock from staging to the end of the transfer; two
// command-line upgrades each stage into a private folder of their own run.
// The runtime folder is no concern of the command line: one others could
// write to, a planted fallback or a missing temporary folder neither stop it
// nor make it call the dongle "in use".

#include "FileDialogSeam.h"
#include "FileLock.h"
#include "LogCollector.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "ResetFolder.h"
#include "RunFolder.h"
#include "SimBus.h"
#include "SimDongle.h"
#include "Staging.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TipWatcher.h"
#include "UpdateThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

// Whether a line of this process's log holds `text`.
bool logged(const QString &text)
{
    const QStringList lines = LogCollector::install().lines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
}

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Upgrades through the window to the end of the transfer; false when it did
// not start.
bool chooseAndStartUpgrade(MainWindow &window, const QString &package)
{
    setOpenFileNameFunction(
        [package](QWidget *, const QString &, const QString &, const QString &) { return package; });
    window.findChild<QPushButton *>(QStringLiteral("btn_get_file"))->click();
    setOpenFileNameFunction({});
    auto *update = window.findChild<QPushButton *>(QStringLiteral("btn_update"));
    if (!update)
        return false;
    update->click();
    return true;
}

} // namespace

class PrivateFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void madeFoldersAreTheUsersAlone_data();
    void madeFoldersAreTheUsersAlone();
    void plantedFoldersAreRefused_data();
    void plantedFoldersAreRefused();
    void plantedResetFolderNameIsNeverUsed();
    void plantedLogFolderIsRefused_data();
    void plantedLogFolderIsRefused();
    void windowHoldsTheUpdateFolderThroughTheTransfer();
    void twoCliUpgradesStagePrivately();
    void cliStagingGoesWithItsRun();
    void cliServesWhateverTheRuntimeFolder_data();
    void cliServesWhateverTheRuntimeFolder();
    void cliSaysADongleThatCannotBeLockedAsItIs();

private:
    // Plants `kind` at `folder`; the planted path the refusal must name.
    bool plant(const QString &folder, const QString &kind);
    // The simulated command line with its data folder in the test's home.
    QProcessEnvironment cliEnvironment(
        const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment()) const;

    std::unique_ptr<TestHome> home;
    QString package;
    QString elsewhere; // where a planted link points: a folder of ours, empty before
};

void PrivateFoldersTest::initTestCase()
{
    LogCollector::install();
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
}

void PrivateFoldersTest::init()
{
    home = std::make_unique<TestHome>(
        TestHome::Data | TestHome::Config | TestHome::UserHome | TestHome::WorkingDirectory);
    QVERIFY(home->isValid());
    package = home->filePath(QStringLiteral("fw.7z"));
    QVERIFY(testfiles::writeFile(package, testfiles::packageBytes(5000)));
    elsewhere = home->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    qputenv("FAKE_ADB_LOG", QFile::encodeName(home->filePath(QStringLiteral("adb-calls.txt"))));
}

void PrivateFoldersTest::cleanup()
{
    sim::Bus::instance().reset();
    LogCollector::install().clear();
    // A folder given away stays removable by root; the home goes with it.
    home.reset();
}

QProcessEnvironment PrivateFoldersTest::cliEnvironment(const QProcessEnvironment &base) const
{
    QProcessEnvironment env = base;
    env.insert(QStringLiteral("XDG_DATA_HOME"), home->dataPath());
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    return env;
}

bool PrivateFoldersTest::plant(const QString &folder, const QString &kind)
{
    const QByteArray encoded = QFile::encodeName(folder);
    QDir(folder).removeRecursively();
    if (kind == QLatin1String("link"))
        return QFile::link(elsewhere, folder);
    if (kind == QLatin1String("file"))
        return testfiles::writeFile(folder, "in the way");
    if (::mkdir(encoded.constData(), 0700) != 0)
        return false;
    if (kind == QLatin1String("group"))
        return ::chmod(encoded.constData(), 0770) == 0;
    if (kind == QLatin1String("world"))
        return ::chmod(encoded.constData(), 0777) == 0;
    if (kind == QLatin1String("owner"))
        return ::chown(encoded.constData(), 65534, 65534) == 0;
    return false;
}

void PrivateFoldersTest::madeFoldersAreTheUsersAlone_data()
{
    QTest::addColumn<QString>("below"); // under the data folder; empty: the data folder itself
    QTest::newRow("the data folder") << QString();
    QTest::newRow("a folder in the data folder") << "log";
    QTest::newRow("two levels at once") << "out/log";
}

// What ensure() makes is 0700, not merely a mode nobody else may write: the
// reset's secrets and the staged package are not for others to read either.
void PrivateFoldersTest::madeFoldersAreTheUsersAlone()
{
    QFETCH(QString, below);
    const QString data = dataFolder();
    // The test's own, made afresh here.
    QVERIFY(QDir(data).removeRecursively());
    const QString folder = below.isEmpty() ? data : data + QLatin1Char('/') + below;
    // An umask that would let anything through.
    const mode_t umaskBefore = ::umask(0);
    const FolderCheck check = PrivateFolder::ensure(folder);
    ::umask(umaskBefore);
    QVERIFY2(check.ok(), qPrintable(check.message));
    QString level = data;
    QStringList levels { data };
    for (const QString &name : below.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        levels << (level += QLatin1Char('/') + name);
    for (const QString &made : levels) {
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(made).constData(), &info), 0);
        QVERIFY2((info.st_mode & 07777) == 0700,
            qPrintable(QStringLiteral("%1: %2").arg(made).arg(info.st_mode & 07777, 0, 8)));
    }
}

void PrivateFoldersTest::plantedFoldersAreRefused_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");

    for (const char *which : { "data", "update" }) {
        const QString folder = QString::fromLatin1(which);
        QTest::addRow("%s folder is a link to a folder of ours", which) << folder << "link"
                                                                        << "it is a symbolic link.";
        QTest::addRow("%s folder writable by the group", which) << folder << "group"
                                                                << "other users can write to it.";
        QTest::addRow("%s folder writable by everyone", which) << folder << "world"
                                                               << "other users can write to it.";
        QTest::addRow("%s folder of another user", which) << folder << "owner"
                                                          << "it belongs to another user.";
        QTest::addRow("a file where the %s folder belongs", which) << folder << "file"
                                                                   << "it is not a folder.";
    }
}

void PrivateFoldersTest::plantedFoldersAreRefused()
{
    QFETCH(QString, which);
    QFETCH(QString, kind);
    QFETCH(QString, why);
    if (kind == QLatin1String("owner") && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");

    const QString data = dataFolder();
    const QString planted = which == QLatin1String("data") ? data : data + QStringLiteral("/update");
    QVERIFY(plant(planted, kind));
    const QString sentence = QStringLiteral("The folder %1 cannot be used: %2").arg(planted, why);

    // The staging refuses, and writes nothing through the link.
    const StagingResult staged = Staging::stage(package, updateFolder());
    QCOMPARE(staged.error, StagingResult::FolderUntrusted);
    QCOMPARE(staged.message, sentence);
    QCOMPARE(entriesOf(elsewhere), QStringList());

    // The reset makes its folder under the data folder only when that is private.
    const ResetFolder reset = ResetFolder::create();
    QCOMPARE(reset.isValid(), which != QLatin1String("data"));
    if (which == QLatin1String("data"))
        QCOMPARE(reset.folderCheck().message, sentence);
    else
        QDir(reset.path()).removeRecursively();

    // The window: a tip naming the folder for the upgrade (and, for the data
    // folder, for the reset), and nothing sent or run.
    {
        auto dongle = sim::Bus::instance().plug(sim::Interface());
        auto window = std::make_unique<MainWindow>();
        UpdateThread *worker = MainWindowProbe::worker(*window);
        QTRY_VERIFY(worker->isConnected());
        setOpenFileNameFunction(
            [this](QWidget *, const QString &, const QString &, const QString &) { return package; });
        window->findChild<QPushButton *>(QStringLiteral("btn_get_file"))->click();
        setOpenFileNameFunction({});
        {
            TipWatcher watcher;
            window->findChild<QPushButton *>(QStringLiteral("btn_update"))->click();
            QCOMPARE(watcher.texts(), QStringList { sentence });
        }
        if (which == QLatin1String("data")) {
            TipWatcher watcher;
            window->findChild<QPushButton *>(QStringLiteral("pushButton_reset"))->click();
            QCOMPARE(watcher.texts(), QStringList { sentence });
        }
        QVERIFY(!MainWindowProbe::updateDialog(*window)->isVisible());
        QVERIFY(logged(sentence));
        QVERIFY(!QFileInfo::exists(home->filePath(QStringLiteral("adb-calls.txt"))));
        window.reset();
        QVERIFY(dongle->receivedFiles().isEmpty());
    }
    QCOMPARE(entriesOf(elsewhere), QStringList());

    // The command line (its data folder is named after it): one sentence
    // naming the folder, exit 1. It stages into a folder of its own run, so
    // the window's update folder is not its concern.
    if (which != QLatin1String("data"))
        return;
    const QString cliData = home->dataPath() + QStringLiteral("/Fluxmender");
    QVERIFY(plant(cliData, kind));
    const QString cliSentence = QStringLiteral("The folder %1 cannot be used: %2").arg(cliData, why);
    for (const QString &command : { QStringLiteral("upgrade"), QStringLiteral("reset") }) {
        QProcess cli;
        cli.setProcessEnvironment(cliEnvironment());
        QStringList arguments { command };
        if (command == QLatin1String("upgrade"))
            arguments << package;
        else
            arguments << QStringLiteral("--yes");
        cli.start(QStringLiteral(FLUX_CLI_SIM), arguments);
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 1);
        const QByteArray err = cli.readAllStandardError();
        QVERIFY2(err.contains(cliSentence.toUtf8()), err.constData());
        QCOMPARE(err.count('\n'), 1);
    }
    QVERIFY(!QFileInfo::exists(home->filePath(QStringLiteral("adb-calls.txt"))));
    QCOMPARE(entriesOf(elsewhere), QStringList());
}

void PrivateFoldersTest::plantedResetFolderNameIsNeverUsed()
{
    // Names that look like reset folders, planted by someone who could guess
    // them: links to a folder of theirs, and a folder holding a script of
    // theirs. Every reset of the real command line makes a new folder beside
    // them and runs adb there.
    const QString cliData = home->dataPath() + QStringLiteral("/Fluxmender");
    QVERIFY(PrivateFolder::ensure(cliData).ok());
    QStringList planted;
    for (const char *name : { "reset-AAAAAA", "reset-000000", "reset-zzzzzz" }) {
        planted << cliData + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QFile::link(elsewhere, planted.last()));
    }
    planted << cliData + QStringLiteral("/reset-planted");
    QVERIFY(QDir().mkdir(planted.last()));
    const QString theirScript = planted.last() + QLatin1Char('/') + ResetFolder::scriptName();
    QVERIFY(testfiles::writeFile(theirScript, "adb shell rm -rf /\n"));

    const QString calls = home->filePath(QStringLiteral("adb-calls.txt"));
    QProcessEnvironment env = cliEnvironment();
    env.insert(QStringLiteral("FAKE_ADB_ROOT"), home->filePath(QStringLiteral("adb-root")));
    env.insert(QStringLiteral("FAKE_ADB_LOG"), calls);
    for (int i = 0; i < 3; ++i) {
        QProcess cli;
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(FLUX_CLI_SIM), { QStringLiteral("reset"), QStringLiteral("--yes") });
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    }

    // Every adb run: in a new private folder of its reset, one per reset.
    QFile log(calls);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QSet<QString> folders;
    int runs = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.startsWith("run\t")) {
            const QString folder = QString::fromUtf8(line.split('\t').at(1));
            QVERIFY2(folder.startsWith(cliData + QStringLiteral("/reset-")), qPrintable(folder));
            QVERIFY2(!planted.contains(folder), qPrintable(folder));
            folders << folder;
            ++runs;
        } else if (line.startsWith("dir\t")) {
            QCOMPARE(line, QByteArray("dir\t0700"));
        }
    }
    QVERIFY(runs >= 3);
    QCOMPARE(folders.size(), 3);
    QCOMPARE(entriesOf(elsewhere), QStringList());
    QCOMPARE(testfiles::readFile(theirScript), QByteArray("adb shell rm -rf /\n"));
    QCOMPARE(entriesOf(planted.last()), QStringList { ResetFolder::scriptName() });
}

void PrivateFoldersTest::plantedLogFolderIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("a link to a folder of ours") << "link"
                                                << "it is a symbolic link.";
    QTest::newRow("writable by the group") << "group"
                                           << "other users can write to it.";
    QTest::newRow("a file in its place") << "file"
                                         << "it is not a folder.";
}

void PrivateFoldersTest::plantedLogFolderIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    // The collected log goes into "log" in the data folder (this test's for
    // the window, the command line's own for it).
    const QString planted = dataFolder() + QStringLiteral("/log");
    QVERIFY(plant(planted, kind));
    const QString sentence = QStringLiteral("The folder %1 cannot be used: %2").arg(planted, why);

    // The window: its tip, and the dongle is not asked for its log.
    {
        auto dongle = sim::Bus::instance().plug(sim::Interface());
        dongle->setLog("the dongle's log");
        auto window = std::make_unique<MainWindow>();
        UpdateThread *worker = MainWindowProbe::worker(*window);
        QTRY_VERIFY(worker->isConnected());
        TipWatcher watcher;
        window->findChild<QPushButton *>(QStringLiteral("btn_log"))->click();
        QCOMPARE(watcher.texts(), QStringList { sentence });
        QVERIFY(logged(sentence));
        window.reset();
        QVERIFY(!dongle->commands().contains(COMMAND_GET_LOG));
    }

    // The command line: one sentence, exit 1.
    const QString cliPlanted = home->dataPath() + QStringLiteral("/Fluxmender/log");
    QVERIFY(QDir().mkpath(QFileInfo(cliPlanted).path()));
    QVERIFY(plant(cliPlanted, kind));
    const QString cliSentence = QStringLiteral("The folder %1 cannot be used: %2").arg(cliPlanted, why);
    QProcess cli;
    cli.setProcessEnvironment(cliEnvironment());
    cli.setWorkingDirectory(QDir::currentPath());
    cli.start(QStringLiteral(FLUX_CLI_SIM), { QStringLiteral("get-log") });
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 1);
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(err.contains(cliSentence.toUtf8()), err.constData());
    QCOMPARE(err.count('\n'), 1);
    // Its own log file says so too.
    const QByteArray cliLog = testfiles::readFile(home->dataPath() + QStringLiteral("/Fluxmender/fluxmender-cli.txt"));
    QVERIFY2(cliLog.contains(cliSentence.toUtf8()), cliLog.constData());
    QCOMPARE(entriesOf(elsewhere), QStringList());
}

void PrivateFoldersTest::windowHoldsTheUpdateFolderThroughTheTransfer()
{
    const QString lockPath = dataFolder() + QStringLiteral("/update.lock");
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    // Slow enough that the transfer is still running when the test looks.
    dongle->setPaceUs(2000);
    const QByteArray bytes = testfiles::packageBytes(400 * 1000, 7);
    const QString big = home->filePath(QStringLiteral("big.7z"));
    QVERIFY(testfiles::writeFile(big, bytes));
    auto window = std::make_unique<MainWindow>();
    QTRY_VERIFY(MainWindowProbe::worker(*window)->isConnected());

    // Held by another (a second window, say): refused, naming the holder.
    {
        FileLock other(lockPath);
        QVERIFY(other.tryLock().ok());
        TipWatcher watcher;
        QVERIFY(chooseAndStartUpgrade(*window, big));
        QCOMPARE(watcher.texts(),
            QStringList { QStringLiteral("The update folder is in use by process %1 (%2).")
                              .arg(QCoreApplication::applicationPid())
                              .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName()) });
        QVERIFY(!MainWindowProbe::updateDialog(*window)->isVisible());
    }
    QVERIFY(dongle->receivedFiles().isEmpty());

    // Free: the window takes it for the staging and keeps it while sending.
    QVERIFY(chooseAndStartUpgrade(*window, big));
    // The staging ends on the window's event loop: waited for with it running.
    QTRY_VERIFY_WITH_TIMEOUT(dongle->commands().contains(COMMAND_WRITE_FILE_DATA), 20000);
    {
        FileLock other(lockPath);
        QVERIFY(!other.tryLock().ok());
    }
    QTRY_COMPARE_WITH_TIMEOUT(dongle->upgradesAccepted(), 1, 30000);
    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex, md5Hex(bytes));
    // Let go once the dongle took the upgrade.
    FileLock after(lockPath);
    QTRY_VERIFY(after.tryLock().ok());
}

void PrivateFoldersTest::twoCliUpgradesStagePrivately()
{
    sim::BusServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Each dongle restarts and comes back a while later: until then both runs
    // wait, with their staging still in place.
    std::shared_ptr<sim::Dongle> dongles[2];
    QByteArray bytes[2];
    QString packages[2];
    for (int i = 0; i < 2; ++i) {
        sim::Interface iface;
        iface.path = QStringLiteral("/dev/hidraw%1").arg(i);
        iface.serialNumber = QStringLiteral("USB%1").arg(i);
        dongles[i] = sim::Bus::instance().plug(iface);
        dongles[i]->setRestartAfterUpgrade(50, 3000, "V2.0.0");
        bytes[i] = testfiles::packageBytes(200 * 1000, quint32(11 + i));
        packages[i] = home->filePath(QStringLiteral("fw%1.7z").arg(i));
        QVERIFY(testfiles::writeFile(packages[i], bytes[i]));
    }
    // The window's update folder, planted: the command line has no business there.
    const QString cliData = home->dataPath() + QStringLiteral("/Fluxmender");
    QVERIFY(PrivateFolder::ensure(cliData).ok());
    QVERIFY(QFile::link(elsewhere, cliData + QStringLiteral("/update")));

    std::unique_ptr<QProcess> runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i] = std::make_unique<QProcess>();
        runs[i]->setProcessEnvironment(server.clientEnvironment(cliEnvironment()));
        runs[i]->start(QStringLiteral(FLUX_CLI_SIM),
            { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("--device"),
                QStringLiteral("/dev/hidraw%1").arg(i), QStringLiteral("upgrade"), packages[i] });
    }
    // Both staged, each in a folder of its own that only its owner may enter.
    const QStringList pattern { QStringLiteral("cli-upgrade-*") };
    QTRY_COMPARE_WITH_TIMEOUT(QDir(cliData).entryList(pattern, QDir::Dirs | QDir::Hidden).size(), 2, 20000);
    for (const QString &name : QDir(cliData).entryList(pattern, QDir::Dirs | QDir::Hidden)) {
        const QString folder = cliData + QLatin1Char('/') + name;
        QVERIFY2(PrivateFolder::check(folder).ok(), qPrintable(folder));
        struct stat info = {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(runs[i]->waitForFinished(60000));
        QVERIFY2(runs[i]->exitCode() == 0, runs[i]->readAllStandardError().constData());
        // Its own package, accepted against the digest of the bytes it sent.
        QCOMPARE(dongles[i]->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex, md5Hex(bytes[i]));
        QCOMPARE(dongles[i]->upgradesAccepted(), 1);
    }
    // Gone at the end; nothing went through the planted link.
    QCOMPARE(QDir(cliData).entryList(pattern, QDir::AllEntries | QDir::Hidden), QStringList());
    QVERIFY(QFileInfo(cliData + QStringLiteral("/update")).isSymLink());
    QCOMPARE(entriesOf(elsewhere), QStringList());
}

void PrivateFoldersTest::cliStagingGoesWithItsRun()
{
    sim::BusServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QString cliData = home->dataPath() + QStringLiteral("/Fluxmender");
    const QStringList pattern { QStringLiteral("cli-upgrade-*") };
    const auto staged = [&] { return QDir(cliData).entryList(pattern, QDir::AllEntries | QDir::Hidden); };
    const auto startUpgrade = [&](QProcess &cli, const QString &device) {
        cli.setProcessEnvironment(server.clientEnvironment(cliEnvironment()));
        cli.start(QStringLiteral(FLUX_CLI_SIM),
            { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("--restart-wait"), QStringLiteral("120"),
                QStringLiteral("--device"), device, QStringLiteral("upgrade"), package });
    };
    // Dongles that accept the package and then restart; `backAfterMs` < 0:
    // they never come back, and the run waits until it is ended.
    const auto plugDongle = [](int index, int backAfterMs) {
        sim::Interface iface;
        iface.path = QStringLiteral("/dev/hidraw%1").arg(index);
        auto dongle = sim::Bus::instance().plug(iface);
        dongle->setRestartAfterUpgrade(50, backAfterMs, "V2.0.0");
        return dongle;
    };

    // Ended by SIGTERM while it waits for the dongle: its folder goes with it.
    {
        auto gone = plugDongle(0, -1);
        QProcess cli;
        startUpgrade(cli, QStringLiteral("/dev/hidraw0"));
        QTRY_COMPARE_WITH_TIMEOUT(gone->upgradesAccepted(), 1, 20000);
        QCOMPARE(staged().size(), 1);
        cli.terminate();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 128 + SIGTERM);
        QCOMPARE(staged(), QStringList());
    }
    // Killed outright: the folder stays behind, held by nobody.
    {
        auto gone = plugDongle(1, -1);
        QProcess cli;
        startUpgrade(cli, QStringLiteral("/dev/hidraw1"));
        QTRY_COMPARE_WITH_TIMEOUT(gone->upgradesAccepted(), 1, 20000);
        cli.kill();
        QVERIFY(cli.waitForFinished(30000));
    }
    QCOMPARE(staged().size(), 1);
    // The folder of a run still alive (this test holds its lock).
    const QString alive = cliData + QStringLiteral("/cli-upgrade-alive");
    QVERIFY(QDir().mkdir(alive));
    QVERIFY(QFile::setPermissions(alive, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(testfiles::writeFile(alive + QStringLiteral("/rk1126_update.7z"), "staged by a live run"));
    FileLock aliveLock(alive + QLatin1Char('/') + RunFolder::lockName());
    QVERIFY(aliveLock.tryLock().ok());

    // The next run removes what the killed one left, and only that.
    auto back = plugDongle(2, 1000); // gone longer than a pass of the worker
    QProcess cli;
    startUpgrade(cli, QStringLiteral("/dev/hidraw2"));
    QVERIFY(cli.waitForFinished(60000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QCOMPARE(staged(), QStringList { QStringLiteral("cli-upgrade-alive") });
    QCOMPARE(testfiles::readFile(alive + QStringLiteral("/rk1126_update.7z")), QByteArray("staged by a live run"));
}

void PrivateFoldersTest::cliServesWhateverTheRuntimeFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a group-writable runtime folder") << "group";
    QTest::newRow("a world-writable runtime folder") << "world";
    QTest::newRow("another user's runtime folder") << "owner";
    QTest::newRow("no runtime folder and another user's fallback planted") << "planted";
    QTest::newRow("no runtime folder and a temporary folder that does not exist") << "no temporary folder";
}

void PrivateFoldersTest::cliServesWhateverTheRuntimeFolder()
{
    QFETCH(QString, kind);
    if ((kind == QLatin1String("owner") || kind == QLatin1String("planted")) && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    sim::BusServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setSerialNumber("sn0042");

    QProcessEnvironment env = server.clientEnvironment(cliEnvironment());
    const QString temporary = home->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary));
    QString folder = home->filePath(QStringLiteral("runtime"));
    if (kind == QLatin1String("planted"))
        folder = temporary + QStringLiteral("/fluxmender-runtime-%1").arg(::geteuid());
    if (kind == QLatin1String("no temporary folder")) {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), home->filePath(QStringLiteral("gone")));
    } else {
        QVERIFY(plant(folder, kind == QLatin1String("planted") ? QStringLiteral("owner") : kind));
        if (kind == QLatin1String("planted"))
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        env.insert(QStringLiteral("TMPDIR"), temporary);
    }
    const QString root = QStringLiteral("/fluxmender-runtime-%1").arg(::geteuid());
    const bool rootHadOne = QFileInfo::exists(root);

    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral(FLUX_CLI_SIM),
        { QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("3"), QStringLiteral("info") });
    QVERIFY(cli.waitForFinished(30000));
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(cli.exitCode() == 0, err.constData());
    QVERIFY2(!err.contains("in use"), err.constData());
    const QJsonObject info = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    QCOMPARE(info.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("SN0042"));
    // Nothing made in the folder, nor a lock folder at the root.
    if (QFileInfo(folder).isDir())
        QCOMPARE(entriesOf(folder), QStringList());
    QCOMPARE(QFileInfo::exists(root), rootHadOne);
}

// Nobody holds a dongle whose node cannot be opened: the command says so as it
// is, not "in use", and asks nothing of it.
void PrivateFoldersTest::cliSaysADongleThatCannotBeLockedAsItIs()
{
    sim::BusServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    sim::Interface iface;
    iface.node = home->filePath(QStringLiteral("node"));
    auto dongle = sim::Bus::instance().plug(iface);
    QVERIFY(QFile::remove(iface.node));

    QProcess cli;
    cli.setProcessEnvironment(server.clientEnvironment(cliEnvironment()));
    cli.start(QStringLiteral(FLUX_CLI_SIM),
        { QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("1"), QStringLiteral("info") });
    QVERIFY(cli.waitForFinished(30000));
    QCOMPARE(cli.exitCode(), 4);
    const QJsonObject failure = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    const QString sentence = failure.value(QStringLiteral("error")).toString();
    QVERIFY2(
        sentence.contains(QStringLiteral("The device node %1 cannot be opened").arg(iface.node)), qPrintable(sentence));
    QVERIFY2(!sentence.contains(QStringLiteral("in use")), qPrintable(sentence));
    QCOMPARE(failure.value(QStringLiteral("holder")).toString(), QString());
    QVERIFY(dongle->commands().isEmpty());
}

QTEST_MAIN(PrivateFoldersTest)
#include "tst_privatefolders.moc"
