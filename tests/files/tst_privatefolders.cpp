// Folders the tool writes into are used only when private: a data folder or
// update folder planted as a link, opened to the group or to everyone, given
// to another user, or replaced by a file is refused by the staging, the
// reset, the window (its tip) and the command line (one sentence, exit 1),
// and nothing is written through it. A reset folder name planted in advance
// is never used.

#include "FileDialogSeam.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "PrivateFolder.h"
#include "ResetFolder.h"
#include "SimDongle.h"
#include "Staging.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TipWatcher.h"
#include "UpdateThread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

} // namespace

class PrivateFoldersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plantedFoldersAreRefused_data();
    void plantedFoldersAreRefused();
    void plantedResetFolderNameIsNeverUsed();

private:
    // Plants `kind` at `folder`; the planted path the refusal must name.
    bool plant(const QString &folder, const QString &kind);

    std::unique_ptr<TestHome> home;
    QString package;
    QString elsewhere; // where a planted link points: a folder of ours, empty before
};

void PrivateFoldersTest::initTestCase()
{
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
}

void PrivateFoldersTest::init()
{
    home = std::make_unique<TestHome>(TestHome::Data | TestHome::Config | TestHome::UserHome);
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
    // A folder given away stays removable by root; the home goes with it.
    home.reset();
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
    QString problem;
    const ResetFolder reset = ResetFolder::create(&problem);
    QCOMPARE(reset.isValid(), which != QLatin1String("data"));
    if (which == QLatin1String("data"))
        QCOMPARE(problem, sentence);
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home->dataPath());
        cli.setProcessEnvironment(env);
        QStringList arguments { command };
        if (command == QLatin1String("upgrade"))
            arguments << package;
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
    // them: every reset makes a new one beside them.
    const QString data = dataFolder();
    QVERIFY(PrivateFolder::ensure(data).ok());
    QStringList planted;
    for (const char *name : { "reset-AAAAAA", "reset-000000", "reset-zzzzzz" }) {
        planted << data + QLatin1Char('/') + QLatin1String(name);
        QVERIFY(QFile::link(elsewhere, planted.last()));
    }
    QStringList made;
    for (int i = 0; i < 20; ++i) {
        ResetFolder folder = ResetFolder::create();
        QVERIFY(folder.isValid());
        QVERIFY(!planted.contains(folder.path()));
        QVERIFY(!made.contains(folder.path()));
        QVERIFY(PrivateFolder::check(folder.path()).ok());
        QVERIFY(folder.extractResetFiles());
        QCOMPARE(folder.extractedFiles(), ResetFolder::resetFileNames());
        made << folder.path();
    }
    QCOMPARE(entriesOf(elsewhere), QStringList());
    for (const QString &path : made)
        QDir(path).removeRecursively();
}

QTEST_MAIN(PrivateFoldersTest)
#include "tst_privatefolders.moc"
