// The main window's file choice: what the dialog is asked and what comes of
// the answer, the folder it remembers in the config folder's settings, and
// the real dialog in Chinese.

#include "MainWindowTestCase.h"

#include "FileDialogSeam.h"
#include "LogCollector.h"
#include "TestFiles.h"
#include "TipWatcher.h"

#include "Language.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

// Clicks the file button and checks what the window asks for and what it keeps. In most tests a
// function put in through setOpenFileNameFunction stands in for the dialog: it records its
// arguments and returns a prepared answer, so a click runs straight through to the label and the
// settings file. The tests then open that file with their own QSettings object and compare it with
// the label, the log and the folder asked for next. Only chineseFileDialog takes the replacement
// away and lets a modal dialog open, which a timer reads and closes. The window, the temporary
// home and the working folder come from the base class and are shared by the tests.
class MainWindowFilesTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void fileChoice_data();
    void fileChoice();
    void fileChoiceRemembersFolder();
    void settingsInTheConfigFolder_data();
    void settingsInTheConfigFolder();

    void chineseFileDialog();
};

void MainWindowFilesTest::fileChoice_data()
{
    QTest::addColumn<QString>("storedFolder"); // relative to the temporary home; empty: no settings file
    QTest::addColumn<QString>("answer"); // relative to the temporary home; empty: cancelled
    // Picks the final check: a name cut with an ellipsis, or the complete file name.
    QTest::addColumn<bool>("elided");

    // No Downloads folder in the test's home: the home folder itself.
    QTest::newRow("first use opens in the home folder") << QString() << QStringLiteral("packages/fw.7z") << false;
    QTest::newRow("later use opens in the stored folder")
        << QStringLiteral("older") << QStringLiteral("packages/fw.7z") << false;
    QTest::newRow("cancel changes nothing") << QStringLiteral("older") << QString() << false;
    // 120 letters and ".7z" make a name of 123 characters, far wider than the label, so this row
    // reaches the cutting code whatever the font.
    QTest::newRow("long name is cut at its right end")
        << QString() << QStringLiteral("packages/") + QString(120, QLatin1Char('w')) + QStringLiteral(".7z") << true;
}

// Each row runs in the same order: store a folder if the row has one, put the answer in place,
// click once, then compare the question asked and the traces left. A cancelled row ends early,
// after checking that nothing was stored.
void MainWindowFilesTest::fileChoice()
{
    QFETCH(QString, storedFolder);
    QFETCH(QString, answer);
    QFETCH(bool, elided);

    const QString settingsPath = settingsFile();
    // The block matters: the QSettings destructor writes the pending value, so the stored folder
    // is on disk before the click.
    if (!storedFolder.isEmpty()) {
        QVERIFY(QDir().mkpath(home.filePath(storedFolder)));
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setValue(QStringLiteral("file_path"), home.filePath(storedFolder));
    }
    // A cancelled dialog is played by a null string, which is also what
    // QFileDialog::getOpenFileName returns when the user cancels.
    const QString chosen = answer.isEmpty() ? QString() : makePackage(answer);

    int asked = 0;
    QWidget *askedParent = nullptr;
    QString askedCaption;
    QString askedFolder;
    QString askedFilter;
    // The arguments are only recorded here and compared after the click, because a failing
    // QCOMPARE inside the lambda would just leave the lambda.
    setOpenFileNameFunction([&](QWidget *parent, const QString &caption, const QString &folder, const QString &filter) {
        ++asked;
        askedParent = parent;
        askedCaption = caption;
        askedFolder = folder;
        askedFilter = filter;
        return chosen;
    });
    button("btn_get_file")->click();

    // Catches a button that never asks as well as one wired up twice.
    QCOMPARE(asked, 1);
    QCOMPARE(askedParent, window.get());
    QCOMPARE(askedCaption, QStringLiteral("Open file"));
    QCOMPARE(askedFilter, QStringLiteral("Firmware package (*.7z)"));
    // The first-use row expects the home folder as an absolute path; a stored folder must come
    // back exactly as it was written.
    QCOMPARE(askedFolder, storedFolder.isEmpty() ? QDir(home.path()).absolutePath() : home.filePath(storedFolder));

    QSettings settings(settingsPath, QSettings::IniFormat);
    if (chosen.isEmpty()) {
        QCOMPARE(label("label_name")->text(), QString());
        // Cancelling must leave the seeded folder as it was and must not create a file_name key.
        QCOMPARE(settings.value(QStringLiteral("file_path")).toString(), home.filePath(storedFolder));
        QVERIFY(!settings.contains(QStringLiteral("file_name")));
        // Still nothing chosen as far as the upgrade is concerned.
        TipWatcher watcher;
        button("btn_update")->click();
        // The text ends in the full-width exclamation mark U+FF01; an ASCII one would not match.
        QCOMPARE(watcher.texts(), QStringList { QStringLiteral("Can't upgrade without firmware file！") });
        return;
    }
    const QFileInfo info(chosen);
    // The two keys differ in kind: for packages/fw.7z in the home folder, file_path holds the
    // absolute path of packages, while file_name holds the complete path of the package and not
    // just fw.7z.
    QCOMPARE(settings.value(QStringLiteral("file_path")).toString(), info.absolutePath());
    QCOMPARE(settings.value(QStringLiteral("file_name")).toString(), chosen);
    QVERIFY(LogCollector::install().contains(QStringLiteral(" file name  \"%1\" ").arg(chosen)));

    const QString shown = label("label_name")->text();
    // Measured with the label's own font, so the width below is the one the text really takes up
    // there.
    const QFontMetrics metrics(label("label_name")->font());
    QVERIFY(metrics.horizontalAdvance(shown) <= MainWindowProbe::nameWidth(*window));
    if (elided) {
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // The ellipsis is a single QChar, so dropping the last character leaves the part that was
        // kept: "www…" gives "www", which has to be the beginning of the real name.
        QVERIFY(info.fileName().startsWith(shown.left(shown.size() - 1)));
    } else {
        QCOMPARE(shown, info.fileName());
    }
}

// Each dialog must open in the folder of the answer before it. Three clicks are made, answered
// with a.7z, b.7z and a cancel, the last of them in a new window, so that the folder can only come
// from the settings.
void MainWindowFilesTest::fileChoiceRemembersFolder()
{
    const QString first = makePackage(QStringLiteral("first/a.7z"));
    const QString second = makePackage(QStringLiteral("second/b.7z"));
    QStringList folders;
    QStringList answers { first, second };
    // takeFirst() needs a non-empty list, so there must be one answer ready for each click.
    setOpenFileNameFunction([&](QWidget *, const QString &, const QString &folder, const QString &) {
        folders << folder;
        return answers.takeFirst();
    });
    button("btn_get_file")->click();
    button("btn_get_file")->click();
    QCOMPARE(folders.size(), 2);
    // Entry 0 is the folder of the first use, which fileChoice covers; entry 1 is the first that
    // depends on an earlier choice.
    QCOMPARE(folders.at(1), QFileInfo(first).absolutePath());
    QCOMPARE(label("label_name")->text(), QStringLiteral("b.7z"));

    // A new window (a restart) knows no package, though the folder is remembered.
    // The old window goes first: there is only ever one worker on the dongle.
    window.reset();
    window = std::make_unique<MainWindow>();
    QCOMPARE(label("label_name")->text(), QString());
    // Both answers are used up by now. The replacement function is still in place and reads this
    // same list, so refilling it is enough for the new window.
    answers = QStringList { QString() };
    button("btn_get_file")->click();
    // If the third click did not ask at all, the last entry would still be the folder of a.7z and
    // the comparison would fail.
    QCOMPARE(folders.last(), QFileInfo(second).absolutePath());
}

void MainWindowFilesTest::settingsInTheConfigFolder_data()
{
    QTest::addColumn<QString>("planted"); // what lies at settings.ini beforehand
    QTest::newRow("nothing") << QString();
    QTest::newRow("a symbolic link to a file of the user's") << QStringLiteral("link");
    QTest::newRow("a symbolic link to nowhere") << QStringLiteral("dangling");
    QTest::newRow("a folder of others") << QStringLiteral("open-folder");
}

// The planted rows must refuse the settings file and still let the user choose a package; only the
// row with nothing planted may store anything.
void MainWindowFilesTest::settingsInTheConfigFolder()
{
    // Started from a folder holding a settings.ini of the user's own (a menu
    // start runs in the home folder): that file is never read nor written.
    QFETCH(QString, planted);
    // The literal writes C:\\work\\dir to the file, which an INI reader takes as C:\work\dir. That
    // value turning up as the dialog's folder would show that the wrong file was read.
    const QByteArray users = "; the user's own\n[General]\nfile_path=C:\\\\work\\\\dir\n";
    const QString inWorkFolder = QDir(workFolder).filePath(QStringLiteral("settings.ini"));
    QVERIFY(testfiles::writeFile(inWorkFolder, users));
    const QString bashrc = home.filePath(QStringLiteral("bashrc"));
    QVERIFY(testfiles::writeFile(bashrc, "export PATH\n"));
    const QString settings = settingsFile();
    const QString folder = QFileInfo(settings).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // Closed to others first, so that a refusal in a planted row comes from what is planted and
    // not from the default permissions.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // QFile::link takes the target first and the link's name second, so settings.ini becomes the
    // link. The last branch plants no file but gives everyone read, write and execute rights on
    // the folder.
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(bashrc, settings));
    else if (planted == QLatin1String("dangling"))
        QVERIFY(QFile::link(home.filePath(QStringLiteral("nowhere.ini")), settings));
    else if (planted == QLatin1String("open-folder"))
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    // Emptied so that the refusals found below come from this row's click.
    LogCollector::install().clear();

    const QString package = makePackage(QStringLiteral("chosen/fw.7z"));
    QString askedFolder;
    setOpenFileNameFunction([&](QWidget *, const QString &, const QString &from, const QString &) {
        askedFolder = from;
        return package;
    });
    button("btn_get_file")->click();
    QCOMPARE(label("label_name")->text(), QStringLiteral("fw.7z"));
    // Not the working folder's value, whatever lies in the config folder.
    QCOMPARE(askedFolder, QDir(home.path()).absolutePath());
    // Neither the user's settings.ini nor the file behind the link may change, and writing through
    // the dangling link must not have created its target.
    QCOMPARE(testfiles::readFile(inWorkFolder), users);
    QCOMPARE(testfiles::readFile(bashrc), QByteArray("export PATH\n"));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("nowhere.ini"))));

    const QFileInfo stored(settings);
    if (planted.isEmpty()) {
        QVERIFY(stored.isFile() && !stored.isSymLink());
        QCOMPARE(QSettings(settings, QSettings::IniFormat).value(QStringLiteral("file_name")).toString(), package);
    } else {
        // A link must still be a link afterwards: replacing it with a regular file would be a
        // write too.
        QCOMPARE(stored.isSymLink(), planted != QLatin1String("open-folder"));
        // In the open folder no settings file may appear. The link rows pass by the second half,
        // as isFile() follows a link to its target.
        QVERIFY(!QFileInfo(settings).isFile() || stored.isSymLink());
        const QStringList refusals = LogCollector::install().messages().filter(QStringLiteral("UserSettings "));
        QVERIFY(!refusals.isEmpty());
        // The message has to name the culprit: the folder when its permissions are at fault,
        // otherwise the settings path.
        QVERIFY2(refusals.first().contains(planted == QLatin1String("open-folder") ? folder : settings),
            qPrintable(refusals.first()));
        // Removing a symbolic link takes away the link and leaves its target alone.
        QFile::remove(settings);
    }
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile::remove(inWorkFolder);
}

// click() does not return while the modal dialog is open, so the dialog is inspected from a timer
// that runs in its nested event loop.
void MainWindowFilesTest::chineseFileDialog()
{
    // The real dialog, as the window asks for it, in the Chinese interface.
    QTranslator chinese;
    QVERIFY(chinese.load(QStringLiteral(":/lang/zh.qm")));
    if (!loadQtTranslator(qApp, LANGUAGE_CHINESE_SIMPLIFIED))
        QSKIP("Qt's Chinese catalogue (qttranslations5-l10n) is not installed");
    // Qt asks the translator installed last first, so the program's own texts win over those of
    // catalogues installed earlier.
    QCoreApplication::installTranslator(&chinese);
    // An empty function takes the replacement away, so the click opens the real dialog.
    setOpenFileNameFunction({});

    QStringList buttons;
    QStringList filters;
    QString caption;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before reading, so that a further tick cannot add the same texts again.
        poll.stop();
        caption = dialog->windowTitle();
        for (const QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->isVisible())
                buttons << b->text();
        // fileTypeCombo is the object name of the filter box in Qt's own widget dialog.
        if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < types->count(); ++i)
                filters << types->itemText(i);
        // Ends the nested loop as a cancel, which lets click() return.
        dialog->reject();
    });
    poll.start();
    button("btn_get_file")->click();
    // The translators go before the comparisons: a failing QCOMPARE returns at once and would
    // leave later tests in Chinese.
    QCoreApplication::removeTranslator(&chinese);
    // Finds the translators that are children of the application. The local one has no parent, so
    // it is not in this list and is not deleted here.
    for (QTranslator *qt : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(qt);
        delete qt;
    }

    QCOMPARE(caption, QStringLiteral("打开文件"));
    QCOMPARE(filters, QStringList { QStringLiteral("固件包 (*.7z)") });
    // Sorted because the order of child widgets is no part of the promise; by code point 取
    // (U+53D6) comes before 打 (U+6253).
    buttons.sort();
    QCOMPARE(buttons, (QStringList { QStringLiteral("取消"), QStringLiteral("打开") }));
    QCOMPARE(label("label_name")->text(), QString()); // cancelled: nothing chosen
}

QTEST_MAIN(MainWindowFilesTest)
#include "tst_mainwindow_files.moc"
