// "Collect log" tells where the log went: when the desktop opens the log's
// folder the waiting tip just closes; when nothing can open it, a tip names
// the saved file.

#include "LogCollector.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "TestHome.h"
#include "TipWatcher.h"
#include "UrlRecorder.h"
#include "WindowDriver.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <memory>

using namespace windowdriver;

class LogSavedTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void whereTheLogWent_data();
    void whereTheLogWent();

private:
    QString savedLog() const
    {
        return home.dataPath() + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral("/log/log.zip");
    }

    TestHome home { TestHome::Data | TestHome::Config | TestHome::UserHome | TestHome::WorkingDirectory };
    UrlRecorder urlRecorder;
    std::unique_ptr<MainWindow> window;
};

void LogSavedTest::initTestCase()
{
    QVERIFY(home.isValid());
    LogCollector::install();
}

void LogSavedTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

void LogSavedTest::cleanup()
{
    window.reset();
    sim::Bus::instance().reset();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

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
    // Without a handler of its own the offscreen platform has no program to
    // open a folder with, as a desktop without a file manager.
    if (opener)
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &urlRecorder, "openUrl");
    urlRecorder.clear();
    LogCollector::install().clear();
    QFile::remove(savedLog());

    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto dongle = plugDongle();
    dongle->setLog("the dongle's own log");
    QVERIFY(waitConnected(*window));

    TipWatcher watcher;
    button(*window, "btn_log")->click();
    QCoreApplication::removeTranslator(&translator);

    QVERIFY(!watcher.timedOut);
    QVERIFY(!watcher.seen.isEmpty());
    QVERIFY(!watcher.seen.first().okShown); // the wait
    QCOMPARE(QFile(savedLog()).size(), qint64(20));
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(savedLog()));
    if (tip.isEmpty()) {
        QCOMPARE(watcher.seen.size(), 1);
        QTRY_COMPARE(urlRecorder.urls(), QList<QUrl> { QUrl::fromLocalFile(QFileInfo(savedLog()).absolutePath()) });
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
    QVERIFY2(lines.first().contains(QDir::cleanPath(savedLog())), qPrintable(lines.first()));
}

QTEST_MAIN(LogSavedTest)
#include "tst_logsaved.moc"
