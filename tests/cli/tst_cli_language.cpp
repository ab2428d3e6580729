// fluxmender-cli in the interface language: its sentences and labels from the
// window's catalogue in simplified Chinese, the command words and JSON keys
// unchanged, and English for every other language.

#include "CliTestCase.h"
#include "Language.h"

#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTranslator>
#include <QtTest>

namespace {

// Sets nothing but LC_ALL, which outranks the other LC_ variables and LANG, so one variable
// settles the locale of the run.
QProcessEnvironment language(const QString &locale)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LC_ALL"), locale);
    return env;
}

const char *const chinese = "zh_CN.UTF-8";

// The texts the CLI's sources pass to the catalogue: each cliText(...) and
// QT_TRANSLATE_NOOP("CommandLine", ...), adjacent literals joined.
QStringList catalogueSources()
{
    // Group 1 takes one or more adjacent literals, and only when the closing parenthesis follows
    // them: cliText("a" "b") gives "a" "b" with the quotes kept, while a call with a further
    // argument or a variable does not match.
    static const QRegularExpression call(
        QStringLiteral(R"re((?:cliText\(|QT_TRANSLATE_NOOP\(\s*"CommandLine",)((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re"));
    // A backslash is consumed together with the character after it, so an escaped quote does not
    // end the literal early.
    static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    QStringList found;
    const QDir folder(QStringLiteral(FLUX_CLI_SOURCES));
    // Only the .cpp files directly in the folder are read, in name order, which keeps the order of
    // the reported texts stable.
    for (const QString &name : folder.entryList({ QStringLiteral("*.cpp") }, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        // A file that cannot be opened adds nothing; everyTextHasItsChinese checks the number of
        // texts, so an almost empty harvest does not pass.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto calls = call.globalMatch(text); calls.hasNext();) {
            QString joined;
            for (auto parts = literal.globalMatch(calls.next().captured(1)); parts.hasNext();)
                joined += parts.next().captured(1);
            // The catalogue is looked up by the text the program holds at run time, not by its
            // spelling in the source, so \" and \n are turned back into a quote and a line feed.
            // Other escapes stay as written.
            joined.replace(QStringLiteral("\\\""), QStringLiteral("\""))
                .replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            // A text used in several calls is kept once, so the size of the list counts distinct
            // texts.
            if (!found.contains(joined))
                found << joined;
        }
    }
    return found;
}

// The %1 .. %9 a text fills in, sorted.
QStringList placeholders(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral("%[1-9]"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // Sorting lets a translation reorder its markers: "%2 in %1" and "%1 in %2" both give %1, %2.
    // Duplicates are kept, so a marker used twice in one text must be used twice in the other.
    found.sort();
    return found;
}

} // namespace

// The table test compares whole outputs for chosen commands, the JSON test compares an English and
// a Chinese run, and the catalogue test needs no run of the CLI: it checks the texts found in the
// sources against the translations, including those no row reaches.
class CliLanguageTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void textsInTheLanguage_data();
    void textsInTheLanguage();
    void jsonKeysStayEnglish();
    void waitingLineInChinese();
    void everyTextHasItsChinese();
    void helpInChinese();
};

// Each row must stream its values in the order and with the types of the columns. Rows without a
// dongle either wait in vain (exit code 3) or are refused for their arguments (exit code 2), which
// shows that the arguments are judged first.
void CliLanguageTest::textsInTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments"); // "PACKAGE" stands for a package's path
    QTest::addColumn<QString>("package"); // "7z", "text" or none
    QTest::addColumn<QVariantMap>("dongle"); // empty: no dongle
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // its lines; "PACKAGE" stands for the package's path

    // Only the serial number is set here, in lower case, because the output is expected to show it
    // as AB12. The other values in the rows come from the defaults of dongle().
    const QVariantMap plain { { "serialNumber", "ab12" } };
    QTest::newRow("Chinese: the identity's labels") << chinese << QStringList { "info" } << "" << plain << 0
                                                    << QString::fromUtf8("固件版本：V1.0.0\n"
                                                                         "MCU 版本：MCU-7\n"
                                                                         "序列号：  AB12\n"
                                                                         "MAC 地址：AA:BB:CC:DD:EE:FF\n")
                                                    << "";
    QTest::newRow("Chinese: no dongle within the wait")
        << chinese << QStringList { "--wait", "1", "info" } << "" << QVariantMap() << 3 << ""
        << QString::fromUtf8("fluxmender-cli: 1 秒内未找到传屏器。\n");
    // The serial number is repeated as it was typed, zz99, unlike a dongle's own, which is shown
    // in capitals.
    QTest::newRow("Chinese: a chosen dongle that is not there")
        << chinese << QStringList { "--wait", "0", "--serial", "zz99", "pair-info" } << "" << QVariantMap() << 3 << ""
        << QString::fromUtf8("fluxmender-cli: 0 秒内未找到序列号为 zz99 的传屏器。\n");
    QTest::newRow("Chinese: a reset without a terminal needs --yes")
        << chinese << QStringList { "reset" } << "" << plain << 2 << ""
        << QString::fromUtf8(
               "fluxmender-cli: 工厂重置将清除传屏器的用户设置；没有可供询问的终端时，请用 --yes 确认。\n");
    QTest::newRow("Chinese: the refused package is named")
        << chinese << QStringList { "upgrade", "PACKAGE" } << "text" << plain << 1 << ""
        << QString::fromUtf8("fluxmender-cli: “PACKAGE”不是固件包（.7z）。\n");
    // The error number and REPLY_RESULT_ERROR stay as they are inside the Chinese sentence. The
    // sending line belongs to standard error too, so standard output is expected to be empty.
    QTest::newRow("Chinese: a transfer code with its meaning")
        << chinese << QStringList { "upgrade", "PACKAGE" } << "7z" << QVariantMap { { "upgrade", "error" } } << 1 << ""
        << QString::fromUtf8("正在将 fw.7z 发送到传屏器（固件 V1.0.0）。\n"
                             "fluxmender-cli: 升级失败：传屏器拒绝了该固件包（错误 523）；它已收到文件，但以 "
                             "REPLY_RESULT_ERROR 应答升级命令；请确认该固件包适用于此传屏器。\n");
    // With --all the result of each dongle goes to standard output, while the opening line and the
    // closing count go to standard error.
    QTest::newRow("Chinese: every dongle at once")
        << chinese << QStringList { "upgrade", "--all", "PACKAGE" } << "7z" << QVariantMap { { "upgrade", "error" } }
        << 1
        << QString::fromUtf8("sim-1: 失败：升级失败：传屏器拒绝了该固件包（错误 523）；它已收到文件，但以 "
                             "REPLY_RESULT_ERROR 应答升级命令；请确认该固件包适用于此传屏器。\n")
        << QString::fromUtf8("正在用 fw.7z 升级 1 个传屏器。\n"
                             "fluxmender-cli: 1 个传屏器中有 1 个升级失败：sim-1: 传屏器拒绝了该固件包，错误 523。\n");
    // Only some words of the line are translated: usage, interface, MCU and MAC stay as in
    // English.
    QTest::newRow("Chinese: the inventory's words")
        << chinese << QStringList { "list" } << "" << plain << 0
        << QString::fromUtf8("sim-1  2207:e706  usage ff00:0001  interface 0  固件 V1.0.0  MCU MCU-7  序列号 AB12  "
                             "MAC AA:BB:CC:DD:EE:FF\n")
        << "";
    QTest::newRow("Chinese: a usage error")
        << chinese << QStringList { "--wait", "soon", "info" } << "" << QVariantMap() << 2 << ""
        << QString::fromUtf8("fluxmender-cli: --wait 的值“soon”不是 0 到 86400 之间的秒数。\n");
    // Qt's own catalogue would put the parser's error into Chinese before it
    // is read.
    QTest::newRow("Chinese: an option without its value")
        << chinese << QStringList { "info", "--device" } << "" << QVariantMap() << 2 << ""
        << QString::fromUtf8("fluxmender-cli: 选项 --device 需要传屏器的路径（即 list 显示的路径）。\n");
    // Only simplified Chinese of the PRC has a catalogue of its own, as in the window.
    QTest::newRow("English session") << "en_US.UTF-8" << QStringList { "--wait", "1", "info" } << "" << QVariantMap()
                                     << 3 << ""
                                     << "fluxmender-cli: No dongle was found within 1 second.\n";
    // The language code is zh here as well, so the territory has to be part of the choice.
    QTest::newRow("traditional Chinese: English")
        << "zh_TW.UTF-8" << QStringList { "--wait", "1", "info" } << "" << QVariantMap() << 3 << ""
        << "fluxmender-cli: No dongle was found within 1 second.\n";
}

void CliLanguageTest::textsInTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QString, package);
    QFETCH(QVariantMap, dongle);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QString packagePath;
    // The package's path is known only at run time, so it is put into the arguments and the
    // expected text alike. Rows that name no package skip this.
    if (!package.isEmpty()) {
        packagePath = writePackage(package == QLatin1String("7z") ? bytesOfSize(2000) : QByteArray("not a package\n"));
        arguments.replaceInStrings(QStringLiteral("PACKAGE"), packagePath);
        err.replace(QStringLiteral("PACKAGE"), packagePath);
    }
    // An empty map means an empty bus, so a row that wants a dongle must set at least one field.
    // The :: reaches the helper function, which the fetched variable of the same name hides.
    const Run result
        = run(arguments, dongle.isEmpty() ? QJsonArray() : QJsonArray { ::dongle(dongle) }, language(locale));
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(result.out), out);
    // Each expected line of standard error as it stands, the sentence last;
    // the progress lines between them are the bar's.
    const QStringList shown = QString::fromUtf8(result.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // When a row expects nothing, both sides must be empty, so any line on standard error fails
    // it. Otherwise the final sentence must come last, and the loop below accepts the earlier
    // lines at any position.
    QCOMPARE(shown.isEmpty() ? QString() : shown.last(), expected.isEmpty() ? QString() : expected.last());
    for (const QString &each : expected)
        QVERIFY2(shown.contains(each), qPrintable(result.err));
}

void CliLanguageTest::jsonKeysStayEnglish()
{
    // The same keys and the same command word in both languages; only the
    // sentence is the language's.
    const QStringList arguments { "--json", "--wait", "1", "--device", "sim-9", "info" };
    const QJsonObject english = json(run(arguments));
    const QJsonObject inChinese = json(run(arguments, {}, language(chinese)));
    // QJsonObject returns its keys sorted, so this compares which keys exist, not the order they
    // were written in.
    QCOMPARE(inChinese.keys(), english.keys());
    QCOMPARE(inChinese.value("command").toString(), QStringLiteral("info"));
    QCOMPARE(inChinese.value("exitCode").toInt(), 3);
    QCOMPARE(english.value("error").toString(), QStringLiteral("No dongle at sim-9 was found within 1 second."));
    QCOMPARE(inChinese.value("error").toString(), QString::fromUtf8("1 秒内未在 sim-9 找到传屏器。"));

    const QStringList identity { "--json", "info" };
    const QJsonArray bus { dongle() };
    // A successful result carries no sentence, so the whole objects must be equal, values
    // included.
    QCOMPARE(json(run(identity, bus, language(chinese))), json(run(identity, bus)));
}

void CliLanguageTest::waitingLineInChinese()
{
    const QString line = QStringLiteral("'%1' --wait 1 info").arg(QStringLiteral(FLUX_CLI_SIM));
    // script runs the line on a pseudo-terminal and passes on what appears there, so the CLI's
    // standard output and standard error both arrive in result.out. The e in -qec hands back the
    // CLI's own exit code, which the check for 3 depends on; the recording itself goes to
    // /dev/null.
    const Run result = runIn(
        { QStringLiteral("script"), QStringLiteral("-qec"), line, QStringLiteral("/dev/null") }, {}, language(chinese));
    QCOMPARE(result.exitCode, 3);
    const QString shown = QString::fromUtf8(result.out);
    QCOMPARE(shown.count(QString::fromUtf8("正在等待传屏器，最多 1 秒…")), 1);
    QVERIFY2(!shown.contains(QLatin1String("Waiting")), qPrintable(shown));
}

void CliLanguageTest::everyTextHasItsChinese()
{
    // A text added or reworded in the CLI without its entry would show in
    // English in the Chinese interface; one that lost a %N would drop a path
    // or a number from its sentence.
    QTranslator zh;
    QVERIFY(zh.load(catalogueForLanguage(LANGUAGE_CHINESE_SIMPLIFIED)));
    const QStringList sources = catalogueSources();
    // Without this floor a wrong folder or a pattern that no longer fits the sources would give an
    // empty list, and the loop below would pass having checked nothing.
    QVERIFY2(sources.size() > 50, qPrintable(QString::number(sources.size())));
    QStringList untranslated;
    for (const QString &source : sources) {
        const QByteArray key = source.toUtf8();
        const QString translation = zh.translate("CommandLine", key.constData());
        // translate() gives an empty string for a text it does not have. Failing texts are
        // collected rather than stopping at the first, so one run names them all.
        if (translation.isEmpty() || placeholders(translation) != placeholders(source))
            untranslated << source;
    }
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral("\n"))));
}

void CliLanguageTest::helpInChinese()
{
    // The sentences in Chinese; every command word and option name as in English.
    const Run english = run({ QStringLiteral("--help") });
    const Run inChinese = run({ QStringLiteral("--help") }, {}, language(chinese));
    QCOMPARE(inChinese.exitCode, 0);
    const QString shown = QString::fromUtf8(inChinese.out);
    QVERIFY2(shown.startsWith(QString::fromUtf8("用法：fluxmender-cli [选项] 命令 [参数]\n")), qPrintable(shown));
    QVERIFY(!shown.contains(QLatin1String("Usage")));
    // The lookbehind refuses a dash that follows a letter, digit or another dash: pair-info yields
    // no -info, and --per-bus is taken once as a whole.
    static const QRegularExpression word(QStringLiteral("(?<![\\w-])(-{1,2}[a-z][a-z-]*)"));
    QStringList words;
    for (auto it = word.globalMatch(QString::fromUtf8(english.out)); it.hasNext();)
        words << it.next().captured(1);
    // One long and one short option prove that the pattern found both kinds; an empty list would
    // let the loop below pass.
    QVERIFY(words.contains(QLatin1String("--per-bus")) && words.contains(QLatin1String("-q")));
    for (const QString &each : qAsConst(words))
        QVERIFY2(shown.contains(each), qPrintable(each));
    // The spaces are part of the check: "  info " is not satisfied by the end of pair-info. The
    // upgrade entry also keeps its argument notation untranslated.
    for (const char *command :
        { "  list ", "  info ", "  upgrade [--all|--watch] PACKAGE.7z", "  pair-info ", "  reset [--yes] " })
        QVERIFY2(shown.contains(QLatin1String(command)), command);
}

QTEST_GUILESS_MAIN(CliLanguageTest)
#include "tst_cli_language.moc"
