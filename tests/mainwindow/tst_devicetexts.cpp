// Long or broken texts from the dongle and the disk stay inside the window:
// each stays on its line (its line breaks escaped), is cut to the width it
// has, and shows whole in its tool tip and in the log.

#include "FileDialogSeam.h"
#include "LogCollector.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "SimDongle.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WindowDriver.h"

#include <QFontMetrics>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTranslator>

#include <memory>

using namespace windowdriver;

namespace {

// What a tool tip reads, without its markup and its invisible wrap points.
QString tipText(const QWidget *widget)
{
    return QTextDocumentFragment::fromHtml(widget->toolTip()).toPlainText().remove(QChar(0x200B));
}

QByteArray longRun(int bytes)
{
    QByteArray run;
    while (run.size() < bytes)
        run += "0123456789ABCDEF";
    return run.left(bytes);
}

} // namespace

class DeviceTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void dongleTexts_data();
    void dongleTexts();
    void widthBoundary_data();
    void widthBoundary();
    void packageName();

private:
    // Every way `label` could leave its place: past the window, into the
    // buttons, or with text wider than itself.
    QStringList placeFaults(const QLabel *label) const;

    TestHome home { TestHome::Data | TestHome::Config | TestHome::UserHome | TestHome::WorkingDirectory };
    QTranslator english;
    std::unique_ptr<MainWindow> window;
};

void DeviceTextsTest::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);
    LogCollector::install();
}

void DeviceTextsTest::init()
{
    LogCollector::install().clear();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void DeviceTextsTest::cleanup()
{
    setOpenFileNameFunction({});
    window.reset();
    sim::Bus::instance().reset();
}

void DeviceTextsTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

QStringList DeviceTextsTest::placeFaults(const QLabel *label) const
{
    QStringList faults;
    const QRect place(label->mapTo(window.get(), QPoint(0, 0)), label->size());
    const auto *main = window->findChild<QWidget *>(QStringLiteral("widget_main"));
    const QRect panel(main->mapTo(window.get(), QPoint(0, 0)), main->size());
    if (!panel.contains(place))
        faults << QStringLiteral("%1 leaves the window's panel").arg(label->objectName());
    for (const char *name : { "pushButton_reset", "btn_log", "pushButton" }) {
        const QPushButton *b = button(*window, name);
        if (place.intersects(QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size())))
            faults << QStringLiteral("%1 runs under %2").arg(label->objectName(), QLatin1String(name));
    }
    if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
        faults << QStringLiteral("%1's text is wider than itself").arg(label->objectName());
    if (label->text().contains(QLatin1Char('\n')) || label->text().contains(QLatin1Char('\r')))
        faults << QStringLiteral("%1 breaks its line").arg(label->objectName());
    return faults;
}

void DeviceTextsTest::dongleTexts_data()
{
    QTest::addColumn<QByteArray>("mcu");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("status"); // label_bottom_msg in full
    QTest::addColumn<QString>("identity"); // label_hard_info in full
    QTest::addColumn<bool>("cut"); // some text is cut: its tool tip holds it

    const QByteArray run = longRun(972);
    QTest::newRow("a 976-byte MCU version is cut to the line, whole in its tip")
        << QByteArray("MCU-") + run << QByteArray("sn0001")
        << QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-%1)").arg(QString::fromLatin1(run))
        << QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)") << true;
    QTest::newRow("a CR LF in the serial number is shown escaped on its line")
        << QByteArray("mcu-1") << QByteArray("ab12\r\ncd34")
        << QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-1)")
        << QStringLiteral("SN(AB12\\r\\nCD34)/MAC(AA:BB:CC:DD:EE:FF)") << false;
    QTest::newRow("a tab and an escape character are shown as escapes")
        << QByteArray("mcu\t\x1b[1m") << QByteArray("sn0001")
        << QStringLiteral("Connected(V1.0.0, MCU FW version - MCU\\t\\x1B[1M)")
        << QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)") << false;
    QTest::newRow("short texts stay as they are")
        << QByteArray("mcu-1") << QByteArray("sn0001") << QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-1)")
        << QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)") << false;
}

void DeviceTextsTest::dongleTexts()
{
    QFETCH(QByteArray, mcu);
    QFETCH(QByteArray, serial);
    QFETCH(QString, status);
    QFETCH(QString, identity);
    QFETCH(bool, cut);

    plugDongle("V1.0.0", mcu, serial);
    QVERIFY(waitConnected(*window));
    QLabel *statusLine = label(*window, "label_bottom_msg");
    QLabel *identityLine = label(*window, "label_hard_info");
    QCoreApplication::processEvents();

    QStringList faults = placeFaults(statusLine) + placeFaults(identityLine);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    if (cut) {
        QVERIFY(statusLine->text() != status);
        QVERIFY2(statusLine->text().contains(QChar(0x2026)), qPrintable(statusLine->text()));
        // Both ends show: how it starts and that it closes.
        QVERIFY(statusLine->text().startsWith(QLatin1String("Connected(V1.0.0, MCU")));
        QVERIFY2(statusLine->text().endsWith(status.right(4)), qPrintable(statusLine->text()));
        QCOMPARE(tipText(statusLine), status);
    } else {
        QCOMPARE(statusLine->text(), status);
        QCOMPARE(statusLine->toolTip(), QString());
    }
    QCOMPARE(identityLine->text(), identity);

    // The log holds the whole texts, each on the line of its entry.
    const QStringList shown
        = LogCollector::install().messages().filter(QStringLiteral("MainWindow::statusChanged shown"));
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QString::fromLatin1(mcu.mid(4).toUpper()).left(900)) || !cut,
        qPrintable(shown.first().left(200)));
    QVERIFY(!shown.first().contains(QLatin1Char('\n')) && !shown.first().contains(QLatin1Char('\r')));

    // Pulled out, the window says so on the same line, without a tip.
    sim::Bus::instance().reset();
    QTRY_COMPARE(statusLine->text(), QStringLiteral("Disconnect"));
    QCOMPARE(statusLine->toolTip(), QString());
    QCOMPARE(identityLine->text(), QString());
}

void DeviceTextsTest::widthBoundary_data()
{
    QTest::addColumn<int>("extra"); // characters beyond the widest that fits
    QTest::newRow("a version exactly as wide as the line shows whole") << 0;
    QTest::newRow("one character more is cut") << 1;
}

void DeviceTextsTest::widthBoundary()
{
    QFETCH(int, extra);
    QLabel *statusLine = label(*window, "label_bottom_msg");
    const int width = statusLine->contentsRect().width();
    const QFontMetrics metrics = statusLine->fontMetrics();
    const auto shownFor
        = [](const QString &version) { return QStringLiteral("Connected(%1, MCU FW version - MCU-1)").arg(version); };
    QString version = QStringLiteral("V");
    while (metrics.horizontalAdvance(shownFor(version + QLatin1Char('w'))) <= width)
        version += QLatin1Char('w');
    QVERIFY(metrics.horizontalAdvance(shownFor(version)) <= width);
    version += QString(extra, QLatin1Char('w'));

    plugDongle(version.toLatin1());
    QVERIFY(waitConnected(*window));
    QCOMPARE(statusLine->text() == shownFor(version), extra == 0);
    QCOMPARE(statusLine->toolTip().isEmpty(), extra == 0);
    QVERIFY(placeFaults(statusLine).isEmpty());
}

void DeviceTextsTest::packageName()
{
    // A file's name may hold a line break, and be longer than the field.
    const QString name = QStringLiteral("fw\nrelease-") + QString(120, QLatin1Char('w')) + QStringLiteral(".7z");
    const QString path = home.filePath(name);
    QVERIFY(testfiles::writeFile(path, QByteArray::fromHex("377abcaf271c") + QByteArray(64, '\0')));
    setOpenFileNameFunction([path](QWidget *, const QString &, const QString &, const QString &) { return path; });
    button(*window, "btn_get_file")->click();
    QLabel *field = label(*window, "label_name");
    QVERIFY2(!field->text().contains(QLatin1Char('\n')), qPrintable(field->text()));
    QVERIFY2(field->text().startsWith(QLatin1String("fw\\nrelease-")), qPrintable(field->text()));
    QVERIFY(field->text().endsWith(QChar(0x2026)));
    QVERIFY(field->fontMetrics().horizontalAdvance(field->text()) <= MainWindowProbe::nameWidth(*window));
    QCOMPARE(tipText(field), QStringLiteral("fw\\nrelease-") + QString(120, QLatin1Char('w')) + QStringLiteral(".7z"));
}

QTEST_MAIN(DeviceTextsTest)
#include "tst_devicetexts.moc"
