// Long or broken texts from the dongle and the disk stay inside the window:
// each stays on its line (its line breaks escaped), is cut to the width it
// has, and shows whole in its tool tip and in the log.

#include "MainWindowTestCase.h"

#include "FileDialogSeam.h"
#include "LogCollector.h"
#include "TestFiles.h"

#include <QFontMetrics>
#include <QTest>
#include <QTextDocumentFragment>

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

class DeviceTextsTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void dongleTexts_data();
    void dongleTexts();
    void widthBoundary_data();
    void widthBoundary();
    void packageName();

private:
    // Every way `label` could leave its place: past the window, into the
    // buttons, or with text wider than itself.
    QStringList placeFaults(const QLabel *line) const;
};

QStringList DeviceTextsTest::placeFaults(const QLabel *line) const
{
    QStringList faults;
    const QRect place(line->mapTo(window.get(), QPoint(0, 0)), line->size());
    const auto *main = window->findChild<QWidget *>(QStringLiteral("widget_main"));
    const QRect panel(main->mapTo(window.get(), QPoint(0, 0)), main->size());
    if (!panel.contains(place))
        faults << QStringLiteral("%1 leaves the window's panel").arg(line->objectName());
    for (const char *name : { "pushButton_reset", "btn_log", "pushButton" }) {
        const QPushButton *b = button(name);
        if (place.intersects(QRect(b->mapTo(window.get(), QPoint(0, 0)), b->size())))
            faults << QStringLiteral("%1 runs under %2").arg(line->objectName(), QLatin1String(name));
    }
    if (line->fontMetrics().horizontalAdvance(line->text()) > line->contentsRect().width())
        faults << QStringLiteral("%1's text is wider than itself").arg(line->objectName());
    if (line->text().contains(QLatin1Char('\n')) || line->text().contains(QLatin1Char('\r')))
        faults << QStringLiteral("%1 breaks its line").arg(line->objectName());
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

    plugDongle(mcu, serial);
    QVERIFY(waitConnected());
    QLabel *statusLine = label("label_bottom_msg");
    QLabel *identityLine = label("label_hard_info");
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
    QLabel *statusLine = label("label_bottom_msg");
    const int width = statusLine->contentsRect().width();
    const QFontMetrics metrics = statusLine->fontMetrics();
    const auto shownFor
        = [](const QString &version) { return QStringLiteral("Connected(%1, MCU FW version - MCU-1)").arg(version); };
    QString version = QStringLiteral("V");
    while (metrics.horizontalAdvance(shownFor(version + QLatin1Char('w'))) <= width)
        version += QLatin1Char('w');
    QVERIFY(metrics.horizontalAdvance(shownFor(version)) <= width);
    version += QString(extra, QLatin1Char('w'));

    plugDongle("mcu-1", "sn0001", version.toLatin1());
    QVERIFY(waitConnected());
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
    button("btn_get_file")->click();
    QLabel *field = label("label_name");
    QVERIFY2(!field->text().contains(QLatin1Char('\n')), qPrintable(field->text()));
    QVERIFY2(field->text().startsWith(QLatin1String("fw\\nrelease-")), qPrintable(field->text()));
    QVERIFY(field->text().endsWith(QChar(0x2026)));
    QVERIFY(field->fontMetrics().horizontalAdvance(field->text()) <= MainWindowProbe::nameWidth(*window));
    QCOMPARE(tipText(field), QStringLiteral("fw\\nrelease-") + QString(120, QLatin1Char('w')) + QStringLiteral(".7z"));
}

QTEST_MAIN(DeviceTextsTest)
#include "tst_devicetexts.moc"
