// What a screen reader reads of the window: "Collect log" is described by
// what it does, the file-name field is named when empty and names the whole
// file once one is chosen, and each tip is announced by its own message.

#include "MainWindowTestCase.h"

#include "FileDialogSeam.h"
#include "TipWatcher.h"

#include <QAccessible>
#include <QFile>
#include <QTest>
#include <QTranslator>

namespace {

QString accessibleText(QObject *object, QAccessible::Text which)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(object);
    return node ? node->text(which) : QStringLiteral("<not accessible>");
}

} // namespace

class AccessibleNamesTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void windowNames_data();
    void windowNames();
};

void AccessibleNamesTest::windowNames_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("logName");
    QTest::addColumn<QString>("logDescription");
    QTest::addColumn<QString>("emptyField");
    QTest::addColumn<QString>("chosenField"); // %1: the whole file name
    QTest::addColumn<QString>("tip"); // the tip for an upgrade without a file

    QTest::newRow("English") << "en"
                             << "Collect log"
                             << "Collects the dongle's log as log.zip and opens its folder"
                             << "No firmware file chosen"
                             << "Firmware file: %1" << QString::fromUtf8("Can't upgrade without firmware file！");
    QTest::newRow("Chinese") << "zh" << QString::fromUtf8("获取日志")
                             << QString::fromUtf8("获取传屏器日志（log.zip）并打开其所在的文件夹")
                             << QString::fromUtf8("未选择固件文件") << QString::fromUtf8("固件文件：%1")
                             << QString::fromUtf8("未选择固件，无法升级！");
}

void AccessibleNamesTest::windowNames()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, logName);
    QFETCH(QString, logDescription);
    QFETCH(QString, emptyField);
    QFETCH(QString, chosenField);
    QFETCH(QString, tip);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(catalogue)));
    QCoreApplication::installTranslator(&translator);
    reopenWindow();

    QPushButton *log = button("btn_log");
    QCOMPARE(accessibleText(log, QAccessible::Name), logName);
    QCOMPARE(accessibleText(log, QAccessible::Description), logDescription);
    // Its tool tip stays the catalogue's.
    QCOMPARE(log->toolTip(), catalogue == QLatin1String("en") ? QStringLiteral("Log") : QString::fromUtf8("日志"));

    QLabel *field = label("label_name");
    QCOMPARE(field->text(), QString());
    QCOMPARE(accessibleText(field, QAccessible::Name), emptyField);

    // Each tip is announced by what it says, not by the title all tips share.
    // (Looked at before the watcher presses OK: the first timer fires first.)
    QString announced;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (TipDialog *card = MainWindowProbe::tipDialog(*window); card && card->isVisible() && announced.isEmpty())
            announced = accessibleText(card, QAccessible::Name);
    });
    poll.start();
    TipWatcher watcher;
    button("btn_update")->click();
    QCOMPARE(watcher.texts(), QStringList { tip });
    QCOMPARE(announced, tip);

    // A chosen file is read by its whole name, however the field cuts it.
    const QString name = QStringLiteral("release-") + QString(100, QLatin1Char('w')) + QStringLiteral(".7z");
    const QString path = home.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromHex("377abcaf271c"));
    file.close();
    setOpenFileNameFunction([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    button("btn_get_file")->click();
    QVERIFY(field->text().endsWith(QChar(0x2026)));
    QCOMPARE(accessibleText(field, QAccessible::Name), chosenField.arg(name));
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(AccessibleNamesTest)
#include "tst_accessiblenames.moc"
