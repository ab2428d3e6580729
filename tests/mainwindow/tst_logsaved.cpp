// "Collect log" tells where the log went: when the desktop opens the log's
// folder the waiting tip just closes; when nothing can open it, a tip names
// the saved file.

#include "MainWindowTestCase.h"

#include "LogCollector.h"
#include "TipWatcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTranslator>
#include <QUrl>

class LogSavedTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void whereTheLogWent_data();
    void whereTheLogWent();
};

void LogSavedTest::whereTheLogWent_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<bool>("opener"); // a program takes the folder
    QTest::addColumn<QString>("tip"); // the tip after the wait, %1 the saved file; empty: none

    QTest::newRow("the folder opens: the waiting tip closes") << "en" << true << QString();
    QTest::newRow("nothing opens the folder: a tip names the saved file")
        << "en" << false << "The dongle's log was saved as %1, but no file manager could open its folder.";
    QTest::newRow("in Chinese, the tip names the saved file")
        << "zh" << false << QString::fromUtf8("传屏器日志已保存为 %1，但没有文件管理器能打开其所在的文件夹。");
}

void LogSavedTest::whereTheLogWent()
{
    QFETCH(QString, catalogue);
    QFETCH(bool, opener);
    QFETCH(QString, tip);

    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(catalogue)));
    QCoreApplication::installTranslator(&translator);
    reopenWindow();
    // Without a handler of its own the offscreen platform has no program to
    // open a folder with, as a desktop without a file manager.
    if (!opener)
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QString savedLog = logFolder() + QStringLiteral("/log.zip");
    QFile::remove(savedLog);
    auto dongle = plugDongle();
    dongle->setLog("the dongle's own log");
    QVERIFY(QTest::qWaitFor([this] { return !label("label_hard_info")->text().isEmpty(); }, connectWaitMs));

    TipWatcher watcher;
    button("btn_log")->click();
    QCoreApplication::removeTranslator(&translator);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urlRecorder, "openUrl");

    QVERIFY(!watcher.timedOut);
    QVERIFY(!watcher.seen.isEmpty());
    QVERIFY(!watcher.seen.first().okShown); // the wait
    QCOMPARE(QFile(savedLog).size(), qint64(20));
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(savedLog));
    if (tip.isEmpty()) {
        QCOMPARE(watcher.seen.size(), 1);
        QTRY_COMPARE(urlRecorder.urls(), QList<QUrl> { QUrl::fromLocalFile(logFolder()) });
    } else {
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(watcher.seen.at(1).text, tip.arg(path));
        QVERIFY(watcher.seen.at(1).okShown);
        // The same tip card, taking the text in place of the wait.
        QCOMPARE(watcher.seen.at(1).dialog, watcher.seen.first().dialog);
    }
    // The log says where the file is, whichever way it went.
    const QStringList lines = LogCollector::install().messages().filter(QStringLiteral("UpdateThread::getLog saved "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QDir::cleanPath(savedLog)), qPrintable(lines.first()));
}

QTEST_MAIN(LogSavedTest)
#include "tst_logsaved.moc"
