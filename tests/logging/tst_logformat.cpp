// The line a logging statement produces, the threshold, and the rule that a
// silenced statement evaluates none of its items. Lines are read back from a
// real log file written by the logger's writer thread.

#include "FluxLog.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <limits>

// Lets a Level sit in a QVariant, which QTest's data columns need: threshold_data() and
// silencedItemsNotEvaluated_data() pass levels through addColumn<Level>() and QFETCH.
Q_DECLARE_METATYPE(FluxLog::Level)

using namespace FluxLog;

// The cases share one process-wide logger and one log file that keeps growing. Each row is kept
// apart from the rows before it by init(), which resets the threshold and notes where the file
// ends; newOutput() then reads from that point on.
class TestLogFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QTest runs this before each data row, not just once per test function, so a row sees no
    // lines of the row before it.
    void init();

    void levelTexts_data();
    void levelTexts();
    void levelTextOutsideRange_data();
    void levelTextOutsideRange();
    void stringItems_data();
    void stringItems();
    void textItems_data();
    void textItems();
    void integerItems_data();
    void integerItems();
    void noItems();
    void timeStamps_data();
    void timeStamps();
    void threshold_data();
    void threshold();
    void silencedItemsNotEvaluated_data();
    void silencedItemsNotEvaluated();
    void itemsAsQDebugWritesThem_data();
    void itemsAsQDebugWritesThem();
    void itemThatLogs();
    void functionLabels_data();
    void functionLabels();
    void labelOfTheFunctionItIsWrittenIn();

private:
    // Everything written to the log file since init(), once the writer is idle.
    QByteArray newOutput();
    // Splits "<level text> <time stamp> <items>" and checks the time stamp
    // lies between the two instants.
    void checkLine(const QByteArray &line, const QString &levelText, const QString &items, const QDateTime &before,
        const QDateTime &after);

    // A member rather than a local of initTestCase(), because the folder is removed with its
    // QTemporaryDir while the logger goes on writing to the file there for all later cases.
    QTemporaryDir dir;
    QString logPath;
    // Size of the log file in bytes when the current row began. newOutput() does not move it, so a
    // second call in the same row would return the earlier lines again.
    qint64 offset = 0;
};

void TestLogFormat::initTestCase()
{
    // A failure here makes QTest skip the test functions, so none of them runs without a log file.
    QVERIFY(dir.isValid());
    logPath = dir.filePath(QStringLiteral("format.txt"));
    Logger &logger = Logger::instance();
    logger.setLevel(Trace);
    // Rotation has to stay off: offset is a position in this one file and would mean nothing once
    // another file took its place.
    logger.addDestination(createFileDestination(logPath, RotationDisabled, 0, 0));
}

void TestLogFormat::init()
{
    Logger::instance().setLevel(Trace);
    // Lines still queued must reach the file before its size is taken. Otherwise they would land
    // behind offset and count as output of the row that is about to start.
    QVERIFY(Logger::instance().flush(10000));
    offset = QFileInfo(logPath).size();
}

QByteArray TestLogFormat::newOutput()
{
    // QVERIFY cannot be used here, since it returns without a value. The message goes back as if
    // it were output; it has no line feed, so a case that checks for a finished line fails on it.
    if (!Logger::instance().flush(10000))
        return "writer did not become idle";
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return "log file cannot be read";
    // Both offset and seek() count bytes, and the file is opened without QIODevice::Text, so the
    // position fits and line ends arrive unchanged.
    file.seek(offset);
    return file.readAll();
}

// A failed check returns from this helper only, not from the test function that called it. The
// callers therefore make it their last step. The line comes without its line feed. For "INFO " the
// stamp starts at index 6 and takes 23 characters, the blank is at 29 and the items start at 30.
void TestLogFormat::checkLine(const QByteArray &rawLine, const QString &levelText, const QString &items,
    const QDateTime &before, const QDateTime &after)
{
    const QString line = QString::fromUtf8(rawLine);
    // The extra one is the blank after the level text. For Off the text is empty, so the line
    // starts with that blank and the stamp begins at index 1.
    const int stampStart = levelText.size() + 1;
    const int stampLength = TimeStampFormat.size();
    // The last one is the blank behind the stamp, which is there even without items: noItems()
    // yields exactly this minimum, 6 + 23 + 1 = 30 characters.
    QVERIFY2(line.size() >= stampStart + stampLength + 1, qPrintable(line));
    QCOMPARE(line.left(stampStart), levelText + QLatin1Char(' '));
    const QString stamp = line.mid(stampStart, stampLength);
    // The shape is checked on its own so that a missing leading zero or a wrong separator is
    // reported as such, before the text is parsed as a date.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                 .match(stamp)
                 .hasMatch(),
        qPrintable(stamp));
    const QDateTime when = QDateTime::fromString(stamp, TimeStampFormat);
    QVERIFY(when.isValid());
    // The bounds are inclusive because stamp and instants all have millisecond resolution: a
    // statement may well run in the same millisecond as the call that took before or after.
    QVERIFY2(when >= before && when <= after, qPrintable(stamp));
    QCOMPARE(line.mid(stampStart + stampLength), QLatin1Char(' ') + items);
}

void TestLogFormat::levelTexts_data()
{
    // The level is an int here, not a Level, because the last row uses 7, one past Off.
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("text");
    QTest::newRow("trace") << 0 << "TRACE";
    QTest::newRow("debug") << 1 << "DEBUG";
    QTest::newRow("info, padded with a blank") << 2 << "INFO ";
    QTest::newRow("warn, padded with a blank") << 3 << "WARN ";
    QTest::newRow("error") << 4 << "ERROR";
    QTest::newRow("fatal is written like any other") << 5 << "FATAL";
    QTest::newRow("off has an empty text") << 6 << "";
    QTest::newRow("a value above the enumeration reads as info") << 7 << "INFO ";
}

void TestLogFormat::levelTextOutsideRange_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("just below trace") << -1;
    QTest::newRow("just above off") << 7;
    QTest::newRow("smallest int") << INT_MIN;
    QTest::newRow("largest int") << INT_MAX;
}

void TestLogFormat::levelTextOutsideRange()
{
    // A negative level is silenced by any threshold, so its text is only
    // reachable through the line layout itself.
    QFETCH(int, level);
    // The two blanks after INFO in the expected text are the one that pads the level to five
    // characters and the one that separates it from the stamp. The items already bring their own
    // trailing blank.
    QCOMPARE(formatLine(level, QStringLiteral("2023-06-09 07:40:01.123"), QStringLiteral("x ")),
        QStringLiteral("INFO  2023-06-09 07:40:01.123 x "));
}

void TestLogFormat::levelTexts()
{
    QFETCH(int, level);
    QFETCH(QString, text);
    const QDateTime before = QDateTime::currentDateTime();
    // One item of each common kind: a text item stays bare, a number is written in decimal, a
    // QString is quoted, and a blank follows each of them. The Fatal row also shows that the
    // process goes on after such a statement.
    FLUX_LOG(static_cast<Level>(level)) << "MainWindow::checkUpdateResult" << 3 << QStringLiteral("ok");
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray out = newOutput();
    // Exactly one line feed, at the very end, so chopped(1) leaves one whole line for checkLine().
    QVERIFY2(out.endsWith('\n') && out.count('\n') == 1, out.constData());
    checkLine(out.chopped(1), text, QStringLiteral("MainWindow::checkUpdateResult 3 \"ok\" "), before, after);
}

// The expected texts carry C++ escapes on top of the written ones. For the item say "hi" the file
// holds "say \"hi\"", outer quotes and backslashes included.
void TestLogFormat::stringItems_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain text is quoted") << "rk1126_update.7z"
                                          << "\"rk1126_update.7z\"";
    QTest::newRow("empty string") << ""
                                  << "\"\"";
    QTest::newRow("double quote gets a backslash") << "say \"hi\""
                                                   << "\"say \\\"hi\\\"\"";
    QTest::newRow("backslash gets a backslash") << "C:\\temp"
                                                << "\"C:\\\\temp\"";
    QTest::newRow("line feed never breaks the line") << "one\ntwo"
                                                     << "\"one\\ntwo\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\\rb\"";
    QTest::newRow("tab") << "a\tb"
                         << "\"a\\tb\"";
    QTest::newRow("backspace and form feed") << "\b\f"
                                             << "\"\\b\\f\"";
    QTest::newRow("other control character as four upper-case hex digits") << QString(QChar(0x1b)) + "[0m"
                                                                           << "\"\\u001B[0m\"";
    QTest::newRow("hex digit after an escape is not absorbed") << QString(QChar(0x01)) + "f"
                                                               << "\"\\u0001f\"";
    QTest::newRow("delete character") << QString(QChar(0x7f)) << "\"\\u007F\"";
    QTest::newRow("zero-width space is not printable") << QString(QChar(0x200b)) << "\"\\u200B\"";
    QTest::newRow("printable non-ASCII unchanged") << QString::fromUtf8("升级 é") << QString::fromUtf8("\"升级 é\"");
    // Texts such as %1 would be replaced if the line were put together with QString::arg(); they
    // have to come out as they went in.
    QTest::newRow("placeholders are not substituted") << "%1 %2 %3 100%"
                                                      << "\"%1 %2 %3 100%\"";
}

void TestLogFormat::stringItems()
{
    QFETCH(QString, item);
    QFETCH(QString, written);
    const QDateTime before = QDateTime::currentDateTime();
    FLOG_DEBUG() << "path:" << item;
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray out = newOutput();
    QVERIFY2(out.endsWith('\n') && out.count('\n') == 1, out.constData());
    checkLine(
        out.chopped(1), QStringLiteral("DEBUG"), QStringLiteral("path: ") + written + QLatin1Char(' '), before, after);
}

// The column holds byte arrays, but textItems() streams constData(), so the logger is given a
// const char *. That type is what makes it a text item, written without quotes or escapes, unlike
// the QString items of stringItems().
void TestLogFormat::textItems_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("written");
    QTest::newRow("text is written unquoted") << QByteArray(" emit statuscode ") << " emit statuscode ";
    QTest::newRow("quote and backslash unchanged") << QByteArray("a \"b\" \\c") << "a \"b\" \\c";
    QTest::newRow("line feed written as it is") << QByteArray("one\ntwo") << "one\ntwo";
    QTest::newRow("UTF-8 is decoded") << QByteArray("\xe9\x80\x80\xe5\x87\xba") << QString::fromUtf8("退出");
    QTest::newRow("placeholders are not substituted") << QByteArray("%1%2 %3 50%") << "%1%2 %3 50%";
}

void TestLogFormat::textItems()
{
    QFETCH(QByteArray, item);
    QFETCH(QString, written);
    const QDateTime before = QDateTime::currentDateTime();
    FLOG_INFO() << item.constData();
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray out = newOutput();
    // The number of line feeds is not checked here, as the row "line feed written as it is" puts
    // one inside the item.
    QVERIFY(out.endsWith('\n'));
    checkLine(out.chopped(1), QStringLiteral("INFO "), written + QLatin1Char(' '), before, after);
}

void TestLogFormat::integerItems_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("written");
    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("negative") << -1 << "-1";
    QTest::newRow("smallest int") << INT_MIN << "-2147483648";
    QTest::newRow("largest int") << INT_MAX << "2147483647";
}

void TestLogFormat::integerItems()
{
    QFETCH(int, value);
    QFETCH(QString, written);
    const QDateTime before = QDateTime::currentDateTime();
    FLOG_ERROR() << "update errorCode " << value;
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray out = newOutput();
    QVERIFY(out.endsWith('\n'));
    // Two blanks stand before the number: the text item ends in one, and the logger adds one after
    // each item.
    checkLine(out.chopped(1), QStringLiteral("ERROR"),
        QStringLiteral("update errorCode  ") + written + QLatin1Char(' '), before, after);
}

// A statement without items still gives a line: level text, stamp and the blank behind the stamp.
void TestLogFormat::noItems()
{
    const QDateTime before = QDateTime::currentDateTime();
    FLOG_WARN();
    const QDateTime after = QDateTime::currentDateTime();
    const QByteArray out = newOutput();
    QVERIFY(out.endsWith('\n'));
    checkLine(out.chopped(1), QStringLiteral("WARN "), QString(), before, after);
}

void TestLogFormat::timeStamps_data()
{
    // Instants stamped one after the other on this thread, as offsets in
    // milliseconds from a base instant in UTC.
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QList<int>>("offsets");
    const QString base = QStringLiteral("2023-06-09T07:40:01.000Z");
    // The offsets end in .000, .005, .050 and .999, so a missing zero in the millisecond field
    // would show.
    QTest::newRow("milliseconds keep their leading zeros") << "UTC" << base << QList<int> { 0, 5, 50, 999 };
    // From 07:40:01.000 these offsets reach 07:40:59.999, 07:41:00.000 and 07:41:00.001, so
    // seconds and minutes change together between the first two stamps.
    QTest::newRow("into the next second and minute") << "UTC" << base << QList<int> { 58999, 59000, 59001 };
    QTest::newRow("the clock set back") << "UTC" << base << QList<int> { 5000, 1000, 1001, 5000 };
    // The seconds run :01, :02 and :01 again. A stamp that took its date and time from the call
    // before, changing just the milliseconds, would come out as :02.001.
    QTest::newRow("the same second after another one") << "UTC" << base << QList<int> { 0, 1000, 1 };
    // A zone change shows from the next second on, so this row uses seconds
    // no earlier row has stamped.
    QTest::newRow("a local zone ahead of UTC")
        << "Asia/Shanghai" << QStringLiteral("2023-06-10T07:40:01.000Z") << QList<int> { 0, 1, 86400000 };
    // Daylight saving starts at 01:00 UTC: local 01:59:59.999 is followed by 03:00:00.000.
    QTest::newRow("daylight saving starts between two lines")
        << "Europe/Berlin" << QStringLiteral("2023-03-26T00:59:59.000Z") << QList<int> { 998, 999, 1000, 1001 };
    // Summer time ends at 01:00 UTC. Local time goes from 02:59:59.999 back to 02:00:00.000, and
    // an hour later from 02:59:59.999 on to 03:00:00.000, so offsets 999 and 3600999 have the same
    // local text.
    QTest::newRow("daylight saving ends between two lines")
        << "Europe/Berlin" << QStringLiteral("2023-10-29T00:59:59.000Z") << QList<int> { 999, 1000, 3600999, 3601000 };
}

// Calls timeStampInto() directly, without the log file, so that the instants can be chosen. The
// reference is Qt's own conversion of the same instant to local time.
void TestLogFormat::timeStamps()
{
    QFETCH(QString, zone);
    QFETCH(QString, base);
    QFETCH(QList<int>, offsets);
    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore below relies on that difference to unset TZ or put its value back.
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", zone.toLatin1());
    const qint64 start = QDateTime::fromString(base, Qt::ISODateWithMs).toMSecsSinceEpoch();
    QStringList stamps;
    QStringList expected;
    for (int step : offsets) {
        QChar stamp[TimeStampRoom];
        // The returned value is the number of characters written, and the QString is built from
        // that length rather than from a terminator.
        stamps << QString(stamp, timeStampInto(stamp, start + step));
        // Has to run while TZ still names the row's zone, because toString() gives local time.
        expected << QDateTime::fromMSecsSinceEpoch(start + step).toString(TimeStampFormat);
    }
    if (savedZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedZone);
    // Compared after TZ is restored: a failing QCOMPARE returns at once and would otherwise leave
    // the row's zone in place for the cases that follow.
    QCOMPARE(stamps, expected);
}

void TestLogFormat::threshold_data()
{
    QTest::addColumn<Level>("threshold");
    QTest::addColumn<Level>("statement");
    QTest::addColumn<bool>("produced");
    // Indexed by the level's value, so the order has to follow the enumeration from Trace, 0, to
    // Fatal, 5.
    const char *names[] = { "trace", "debug", "info", "warn", "error", "fatal" };
    // Twelve rows: each of the six levels once under the lowest threshold, which lets it through,
    // and once under Off, which silences it, Fatal included.
    for (int l = Trace; l <= Fatal; ++l) {
        QTest::addRow("threshold trace lets %s through", names[l]) << Trace << Level(l) << true;
        QTest::addRow("threshold off silences %s", names[l]) << Off << Level(l) << false;
    }
    QTest::newRow("threshold warn silences info") << Warn << Info << false;
    QTest::newRow("threshold warn lets warn through") << Warn << Warn << true;
    QTest::newRow("default threshold info silences debug") << Info << Debug << false;
}

void TestLogFormat::threshold()
{
    QFETCH(Level, threshold);
    QFETCH(Level, statement);
    QFETCH(bool, produced);
    Logger::instance().setLevel(threshold);
    FLUX_LOG(statement) << "UpdateThread::sendGetLog";
    // Restored before the output is read. The case counts on the threshold being applied as the
    // statement runs, so a silenced line does not come back now.
    Logger::instance().setLevel(Trace);
    const QByteArray out = newOutput();
    QCOMPARE(out.count('\n'), produced ? 1 : 0);
    if (produced)
        QVERIFY(out.endsWith(" UpdateThread::sendGetLog \n"));
}

void TestLogFormat::silencedItemsNotEvaluated_data()
{
    QTest::addColumn<Level>("threshold");
    QTest::addColumn<Level>("statement");
    QTest::addColumn<int>("calls");
    QTest::newRow("threshold off, fatal statement") << Off << Fatal << 0;
    QTest::newRow("threshold error, debug statement") << Error << Debug << 0;
    QTest::newRow("threshold trace, trace statement") << Trace << Trace << 1;
    QTest::newRow("statement at the threshold") << Info << Info << 1;
}

void TestLogFormat::silencedItemsNotEvaluated()
{
    QFETCH(Level, threshold);
    QFETCH(Level, statement);
    QFETCH(int, calls);
    // Counts the evaluations of the item. In these rows a statement that is let through evaluates
    // it once and writes one line, so the same number serves for both checks at the end.
    int made = 0;
    auto sideEffect = [&made] {
        ++made;
        return QStringLiteral("evaluated");
    };
    Logger::instance().setLevel(threshold);
    // A plain function call would evaluate its arguments before it could look at the level. The
    // macro has to skip the whole chain of << operators, or made would be 1 even under Off.
    FLUX_LOG(statement) << "item" << sideEffect() << made;
    Logger::instance().setLevel(Trace);
    QCOMPARE(made, calls);
    QCOMPARE(newOutput().count('\n'), calls);
}

namespace {

// A statement's items, and the text a QDebug on a string writes for the same
// items: the line's items part must be exactly that.
struct ItemCase
{
    const char *name;
    // Plain function pointers, so the lambdas of ITEM_CASE must not capture anything: their items
    // can use literals, temporaries and objects of static storage, but no locals.
    void (*log)();
    QString (*reference)();
};

// The items are pasted twice, once behind the logger and once behind QDebug, so both get the same
// expression with the same types. A comma in the items needs parentheses around it, as in
// (QStringList { "a", "b" }), because braces do not keep the preprocessor from splitting there.
#define ITEM_CASE(name, items)                                                                                         \
    ItemCase                                                                                                           \
    {                                                                                                                  \
        name, [] { FLOG_DEBUG() << items; }, [] {                                                                      \
            QString text;                                                                                              \
            QDebug(&text) << items;                                                                                    \
            return text;                                                                                               \
        }                                                                                                              \
    }

// A named const char * rather than a bare nullptr, whose own type would select another <<
// operator. At namespace scope the lambdas can use it without a capture.
const char *const nullText = nullptr;

// The strings with a single special character come before the mixed one, so that each kind is seen
// to trigger escaping by itself. The reference texts come from the Qt in use, not from literals.
const ItemCase itemCases[] = {
    ITEM_CASE("printable ASCII string", QStringLiteral("rk1126_update.7z ~!")),
    ITEM_CASE("empty and null strings", QString(QLatin1String("")) << QString()),
    ITEM_CASE("string with only a quote", QStringLiteral("say \"hi\"")),
    ITEM_CASE("string with only a delete", QString(QChar(0x7f)) + QStringLiteral("x")),
    ITEM_CASE("string with only a control character", QStringLiteral("a\tb")),
    ITEM_CASE("string with quote, backslash and delete", QString::fromLatin1("a\"b\\c\x7f")),
    ITEM_CASE(
        "string with a lone surrogate and a pair", QString(QChar(0xd800)) + QString::fromUtf8("x\xf0\x9f\x98\x80")),
    ITEM_CASE("string with a no-break space",
        QString::fromUtf8("a\xc2\xa0"
                          "b")),
    ITEM_CASE("long string", QString(5000, QLatin1Char('x'))),
    ITEM_CASE("text item with UTF-8 and an invalid byte",
        "\xe5\x8d\x87 \xff"
        " end"),
    ITEM_CASE("null text item", nullText),
    ITEM_CASE("integers at their limits",
        INT_MIN << INT_MAX << std::numeric_limits<qint64>::min() << std::numeric_limits<quint64>::max() << 0u << -1L
                << 7UL),
    ITEM_CASE("short, char and bool", short(-5) << 'x' << true),
    ITEM_CASE("byte array, string list and Latin-1 text",
        QByteArray("a\"b") << (QStringList { "a", "b" }) << QLatin1String("lat")),
    ITEM_CASE("floating point", 1.5 << 0.1),
    ITEM_CASE("everything mixed",
        "a" << 1 << QStringLiteral("b") << QByteArray("c") << 'd' << QString::fromUtf8("\xc3\xa9") << "e"),
};

} // namespace

void TestLogFormat::itemsAsQDebugWritesThem_data()
{
    // Rows carry an index into itemCases rather than the case itself, which would need a metatype
    // of its own.
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(sizeof(itemCases) / sizeof(itemCases[0])); ++i)
        QTest::newRow(itemCases[i].name) << i;
}

void TestLogFormat::itemsAsQDebugWritesThem()
{
    QFETCH(int, index);
    itemCases[index].log();
    const QByteArray out = newOutput();
    QVERIFY(out.endsWith('\n'));
    // In this DEBUG line the items start at index 30: five letters, a blank, 23 characters of
    // stamp and another blank.
    const QString line = QString::fromUtf8(out.chopped(1));
    // The file holds UTF-8: a lone surrogate cannot pass, and QDebug escapes it.
    QCOMPARE(line.mid(5 + 1 + TimeStampFormat.size() + 1), itemCases[index].reference());
}

void TestLogFormat::itemThatLogs()
{
    // An item whose evaluation logs a statement of its own: that one ends
    // first, and neither is mixed into the other.
    auto inner = [] {
        FLOG_DEBUG() << "inner" << QStringLiteral("statement");
        return QStringLiteral("value");
    };
    // The outer line is complete only when its whole statement ends, after inner() has returned,
    // so the inner line is queued first although the outer statement began earlier.
    FLOG_INFO() << "outer" << 1 << inner() << "end";
    const QList<QByteArray> lines = newOutput().split('\n');
    // Two lines give three parts, the last one being the empty text after the final line feed.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(
        lines.at(0).startsWith("DEBUG ") && lines.at(0).endsWith(" inner \"statement\" "), lines.at(0).constData());
    QVERIFY2(
        lines.at(1).startsWith("INFO  ") && lines.at(1).endsWith(" outer 1 \"value\" end "), lines.at(1).constData());
}

// Each row pairs a function name as some compiler spells it with the label it is cut down to:
// return type, calling convention, parameters and anonymous namespaces go, class names and
// template arguments stay.
void TestLogFormat::functionLabels_data()
{
    QTest::addColumn<QByteArray>("compilerName");
    QTest::addColumn<QString>("label");
    QTest::newRow("member") << QByteArray("void MainWindow::stagingFinished()") << "MainWindow::stagingFinished";
    QTest::newRow("member with parameters and a const")
        << QByteArray("int UpdateThread::requestCmdFile(int, const QString&, const QString&, bool*) const")
        << "UpdateThread::requestCmdFile";
    // The blanks inside the template arguments must not be taken for the end of the return type,
    // which would leave a piece such as "int> > Places::pairs".
    QTest::newRow("return type with blanks in its template")
        << QByteArray("QList<QPair<int, int> > Places::pairs(int)") << "Places::pairs";
    QTest::newRow("class template") << QByteArray("void Ring<Slot, 256>::push(Slot&)") << "Ring<Slot, 256>::push";
    QTest::newRow("constructor") << QByteArray("MainWindow::MainWindow(QWidget*)") << "MainWindow::MainWindow";
    // A lambda is labelled with the function around it, whichever way the compiler spells the
    // lambda's own part.
    QTest::newRow("lambda, GCC") << QByteArray("MainWindow::updateCard()::<lambda()>") << "MainWindow::updateCard";
    QTest::newRow("lambda, Clang") << QByteArray(
        "auto Staging::stage(const QString &)::(anonymous class)::operator()(int) const")
                                   << "Staging::stage";
    QTest::newRow("anonymous namespace, GCC") << QByteArray("void {anonymous}::refuse(int)") << "refuse";
    QTest::newRow("anonymous namespace, Clang") << QByteArray("void (anonymous namespace)::refuse(int)") << "refuse";
    QTest::newRow("MSVC calling convention")
        << QByteArray("void __cdecl MainWindow::stagingFinished(void)") << "MainWindow::stagingFinished";
    QTest::newRow("MSVC anonymous namespace")
        << QByteArray("void __cdecl `anonymous-namespace'::refuse(int)") << "refuse";
    // Without a parenthesis to cut at, the label is what follows the last blank.
    QTest::newRow("no parameter list") << QByteArray("top level") << "level";
    QTest::newRow("empty") << QByteArray("") << "";
}

void TestLogFormat::functionLabels()
{
    QFETCH(QByteArray, compilerName);
    QFETCH(QString, label);
    const FunctionLabel found = functionLabel(compilerName.constData());
    // The label is a pointer with a length, so the text is read by that length and not up to a
    // terminator.
    QCOMPARE(QString::fromLatin1(found.text, found.length), label);
    // A null name gives an empty label, like the empty name in the last row.
    QCOMPARE(functionLabel(nullptr).length, 0);
}

void TestLogFormat::labelOfTheFunctionItIsWrittenIn()
{
    // The compiler that builds the tool names the function, and the line
    // writes it as a text item: unquoted, then a blank.
    FLOG_INFO() << FLOG_LABEL << 1;
    // The lambda is called on the spot. The compiler names the lambda here, yet the label must
    // match that of the statement before it.
    [] { FLOG_INFO() << FLOG_LABEL << 2; }();
    const QList<QByteArray> lines = newOutput().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).endsWith(" TestLogFormat::labelOfTheFunctionItIsWrittenIn 1 "), lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith(" TestLogFormat::labelOfTheFunctionItIsWrittenIn 2 "), lines.at(1).constData());
}

// Creates a QCoreApplication without a GUI, so the test runs on machines without a display.
QTEST_GUILESS_MAIN(TestLogFormat)
#include "tst_logformat.moc"
