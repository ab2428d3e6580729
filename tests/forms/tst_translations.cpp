// The compiled English and Chinese catalogues: every text the windows show,
// and the texts the forms and dialogs put up with each catalogue installed.

#include "DongleUpdateDialog.h"
#include "FormHosts.h"
#include "Language.h"
#include "TipDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

#include <memory>

// Form has to be a registered meta type before addColumn<Form> and QFETCH can carry it in a test
// row. The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(Form)

namespace {

// One catalogue message. Context and source together form the key, because the same source may
// stand in several contexts: "Dialog" is a row under DongleUpdateDialog and another under
// TipDialog. The other two fields are the texts expected back.
struct Entry
{
    const char *context;
    // The key exactly as the lookup passes it. It is matched as text, so its spelling counts even
    // where it is an identifier or looks odd, as in "waitting Log"; correcting it here alone makes
    // the row fail.
    const char *source;
    const char *english; // nullptr: no translation, the source shows
    const char *chinese;
};

// Expected content of both catalogues, one test row per entry. Entries whose English equals the
// source still test something: a direct translator lookup gives a null string for an absent
// message, so "Open" compares equal only if the English catalogue really holds it. The non-ASCII
// texts are UTF-8 and are decoded as such when the rows are built.
const Entry catalogue[] = {
    { "MainWindow", "MainWindow", "Firmware upgrade Tool", "固件升级工具" },
    { "MainWindow", "Fluxmender", "Firmware upgrade Tool", "固件升级工具" },
    { "MainWindow", "请选择固件", "Please select firmware", "请选择固件" },
    { "MainWindow", "start update", "Start upgrading", "开始升级" },
    { "MainWindow", "str_reset", "Factory reset", "工厂重置" },
    { "MainWindow", "str_getlog", "Collect log", "获取日志" },
    { "MainWindow", "str_pair_info", "Pair info", "配对信息" },
    { "MainWindow", "DisConnect Device", "Disconnect", "未连接设备" },
    { "MainWindow", "Device Connect Ver %1", "Connected(%1%2", "已连接设备(%1%2" },
    { "MainWindow", "dongle is unPlug", "Please plug in Button!", "请先插入dongle！" },
    { "MainWindow", "unselect file", "Can't upgrade without firmware file！", "未选择固件，无法升级！" },
    { "MainWindow", "file is not exist", "Firmware file does not exist!", "固件文件不存在！" },
    { "MainWindow", "Failed to prepare the firmware file!", "Failed to prepare the firmware file!",
        "准备固件文件失败！" },
    { "MainWindow", "The chosen package is not a regular file.", "The chosen package is not a regular file.",
        "所选固件包不是普通文件。" },
    { "MainWindow", "The file is not a firmware package (.7z).", "The file is not a firmware package (.7z).",
        "该文件不是固件包（.7z）。" },
    { "MainWindow", "The folder %1 cannot be used: %2", "The folder %1 cannot be used: %2", "无法使用文件夹 %1：%2" },
    { "MainWindow", "it is a symbolic link.", "it is a symbolic link.", "它是一个符号链接。" },
    { "MainWindow", "it is not a folder.", "it is not a folder.", "它不是文件夹。" },
    { "MainWindow", "it belongs to another user.", "it belongs to another user.", "它属于其他用户。" },
    { "MainWindow", "other users can write to it.", "other users can write to it.", "其他用户可以写入它。" },
    { "MainWindow", "it could not be created.", "it could not be created.", "无法创建它。" },
    { "MainWindow", "The update folder's lock cannot be taken: %1", "The update folder's lock cannot be taken: %1",
        "无法锁定更新文件夹：%1" },
    { "MainWindow", "The update folder is in use by %1.", "The update folder is in use by %1.",
        "更新文件夹正被 %1 使用。" },
    { "MainWindow", "Open", "Open", "恢复窗口" },
    { "MainWindow", "Exit", "Exit", "退出" },
    { "MainWindow", "openfile", "Open file", "打开文件" },
    { "MainWindow", "Log", "Log", "日志" },
    { "MainWindow", "waitting Log", "Opening log...", "正在打开日志..." },
    { "MainWindow", "open log fail", "Failed to open log!", "打开日志失败" },
    { "MainWindow", "str_getting_pari_info", "Collecting Pair Info", "正在获取配对信息" },
    { "MainWindow", "str_get_pair_info_failed", "Get PairInfo failed", "获取配对信息失败！" },
    { "MainWindow", "str_reseting_usr_data", "Reseting Factory", "正在恢复出厂设置" },
    { "MainWindow", "str_reset_userdata_failed", "Reset userdata failed!", "Reset userdata failed!" },
    { "MainWindow", "str_reset_userdata_result", "Reset userdata result: <br>%1", "Reset userdata result: <br>%1" },
    { "MainWindow", "Factory reset failed: %1", "Factory reset failed: %1", "恢复出厂设置失败：%1" },
    { "MainWindow", "the reset files could not be prepared", "the reset files could not be prepared",
        "无法准备恢复出厂设置所需的文件" },
    { "MainWindow", "adb is not installed (install the adb package)", "adb is not installed (install the adb package)",
        "未安装 adb（请安装 adb 软件包）" },
    { "MainWindow", "adb could not be started", "adb could not be started", "无法启动 adb" },
    { "MainWindow", "adb did not finish in time", "adb did not finish in time", "adb 未在限定时间内完成" },
    { "MainWindow", "adb reported an error", "adb reported an error", "adb 报告了错误" },
    { "MainWindow", "the dongle does not show the new network settings",
        "the dongle does not show the new network settings", "设备未显示新的网络设置" },
    { "MainWindow", "the tool was closed during the reset", "the tool was closed during the reset",
        "恢复出厂设置期间工具已关闭" },
    { "MainWindow", "adb does not list the chosen dongle", "adb does not list the chosen dongle",
        "adb 未列出所选的传屏器" },
    { "MainWindow", "str_getlog_description", "Collects the dongle's log as log.zip and opens its folder",
        "获取传屏器日志（log.zip）并打开其所在的文件夹" },
    { "MainWindow", "str_no_firmware_chosen", "No firmware file chosen", "未选择固件文件" },
    { "MainWindow", "str_firmware_file", "Firmware file: %1", "固件文件：%1" },
    { "MainWindow", "str_choose_firmware", "Choose firmware file", "选择固件文件" },
    { "MainWindow", "str_close", "Close", "关闭" },
    { "MainWindow", "str_permission_denied", "permission denied", "权限不足" },
    { "MainWindow", "str_dongle_not_openable_other",
        "A dongle is connected but cannot be opened (%1). Unplug and replug the dongle; if that does not help, see the "
        "log.",
        "已连接传屏器，但无法打开（%1）。请拔下并重新插入传屏器；如仍无法打开，请查看日志。" },
    { "MainWindow", "str_dongle_not_openable",
        "A dongle is connected but cannot be opened (%1). Install the udev rule (or reinstall the package), then "
        "unplug and replug the dongle.",
        "已连接传屏器，但无法打开（%1）。请安装 udev 规则（或重新安装软件包），然后拔下并重新插入传屏器。" },
    { "MainWindow", "str_log_saved_at", "The dongle's log was saved as %1, but no file manager could open its folder.",
        "传屏器日志已保存为 %1，但没有文件管理器能打开其所在的文件夹。" },
    // Word joiners (U+2060) keep each word of the question on one line.
    { "MainWindow", "str_reset_confirm", "Factory reset erases the dongle's user settings. Continue?",
        "工\u2060厂重\u2060置将清\u2060除传\u2060屏\u2060器的用\u2060户设\u2060置，是\u2060否继\u2060续？" },
    { "MainWindow", "str_upgraded_from_to", "Upgraded from %1 to %2", "已从 %1 升级到 %2" },
    { "MainWindow", "str_upgrade_same_version", "Upgrade accepted, but the dongle still reports %1",
        "升级已完成，但传屏器仍报告版本 %1" },
    { "MainWindow", "Firmware package (*.7z)", "Firmware package (*.7z)", "固件包 (*.7z)" },
    { "DongleUpdateDialog", "Dialog", "Firmware upgrade Tool", "固件升级工具" },
    { "DongleUpdateDialog", "updating", "Upgrading…", "升级中…" },
    { "DongleUpdateDialog", "0%", nullptr, nullptr },
    { "DongleUpdateDialog", "dongle update tip", "Please do not disconnect button!",
        "警告：升级过程中，请勿将传屏器拔出！" },
    { "DongleUpdateDialog", "str_update_success_tip_Plug", "Update completed, now restarting…", "升级完成，正在重启…" },
    { "DongleUpdateDialog", "updateFailure", "Update failed!", "升级失败！" },
    { "DongleUpdateDialog", "Cancel", "Cancel", "取消" },
    { "DongleUpdateDialog", "tryAgain", "Reinstall", "再试一次" },
    { "DongleUpdateDialog", "error code:%1,write data error", "(Error code:%1,Failed to save file)",
        "（错误码:%1，写入数据失败）" },
    { "DongleUpdateDialog", "error code:%1,read data error", "(Error code:%1,Failed to read file)",
        "（错误码:%1，读取数据失败）" },
    { "DongleUpdateDialog", "dongle dismiss !", "(No button detected！)", "（未检测到传屏器！）" },
    { "DongleUpdateDialog", "Preparing the firmware…", "Preparing the firmware…", "正在准备固件…" },
    { "TipDialog", "Dialog", "Firmware upgrade Tool", "固件升级工具" },
    { "TipDialog", "OK", "OK", "确定" },
    { "TipDialog", "Cancel", "Cancel", "取消" },
};

// Reads a displayed text by object name, for both the form and the run-time tests. The search goes
// through all descendants of top, which must not be null.
QString textOf(QWidget *top, const QString &object)
{
    // "windowTitle" is no child's name but a reserved word for the title of the top widget itself,
    // so that titles can share the row format of labels and buttons.
    if (object == "windowTitle")
        return top->windowTitle();
    QWidget *widget = top->findChild<QWidget *>(object);
    // qobject_cast gives null for a null pointer as well as for a wrong type, so a name that finds
    // nothing passes through both casts and reaches the last line.
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    // A missing object, or one of another type, yields this marker instead of an empty string. The
    // comparison then fails with the object's name in its output, and a row that expects an empty
    // text could not pass by accident.
    return QStringLiteral("<no label or button %1>").arg(object);
}

} // namespace

// Checks the translations at three depths: the catalogues alone, the texts the forms get while
// they are built, and the texts the update dialog composes when it fails. Qt Test pairs each test
// slot with the slot of the same name plus _data and runs the test once for each row that slot
// adds, so the names must stay in step.
class TranslationsTest : public QObject
{
    Q_OBJECT
private slots:
    void catalogueEntries_data();
    void catalogueEntries();
    void formTexts_data();
    void formTexts();
    void runTimeTexts_data();
    void runTimeTexts();
};

void TranslationsTest::catalogueEntries_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    // The key's own "%1" is harmless in the row name, because it arrives as an argument and not as
    // part of the format. The null texts of the "0%" entry become null strings here, which is also
    // what a lookup without a result returns.
    for (const Entry &e : catalogue)
        QTest::addRow("%s: %s", e.context, e.source) << QString(e.context) << QString::fromUtf8(e.source)
                                                     << QString::fromUtf8(e.english) << QString::fromUtf8(e.chinese);
}

// Asks the two translators directly, without installing them. QCoreApplication::translate would
// fall back to the source text and so hide a missing message behind every entry that reads the
// same as its source.
void TranslationsTest::catalogueEntries()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QTranslator en;
    QTranslator zh;
    // A catalogue that does not load ends the row here, so a wrong path is reported as such and
    // not as a missing translation.
    QVERIFY(en.load(catalogueForLanguage(LANGUAGE_ENGLISH_US)));
    QVERIFY(zh.load(catalogueForLanguage(LANGUAGE_CHINESE_SIMPLIFIED)));
    // The UTF-8 copies are named variables because translate takes bare pointers into them, and
    // both lookups below need those pointers to remain valid.
    const QByteArray c = context.toUtf8();
    const QByteArray s = source.toUtf8();
    QCOMPARE(en.translate(c.constData(), s.constData()), english);
    QCOMPARE(zh.translate(c.constData(), s.constData()), chinese);
}

// Lists each widget once with both of its texts and turns that into two rows, one per language.
// The 17 entries below thus give 34 rows.
void TranslationsTest::formTexts_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    const struct
    {
        // The form to build, the object name handed to textOf, and the text expected in each
        // language. The "0%" of label_value is the same in both, in keeping with its catalogue
        // entry that has no translation.
        Form form;
        const char *object;
        const char *english;
        const char *chinese;
    } rows[] = {
        { Form::MainWindow, "windowTitle", "Firmware upgrade Tool", "固件升级工具" },
        { Form::MainWindow, "label_title", "Firmware upgrade Tool", "固件升级工具" },
        { Form::MainWindow, "label_center", "Please select firmware", "请选择固件" },
        { Form::MainWindow, "btn_update", "Start upgrading", "开始升级" },
        { Form::MainWindow, "pushButton_reset", "Factory reset", "工厂重置" },
        { Form::MainWindow, "btn_log", "Collect log", "获取日志" },
        { Form::MainWindow, "pushButton", "Pair info", "配对信息" },
        { Form::UpdateDialog, "windowTitle", "Firmware upgrade Tool", "固件升级工具" },
        { Form::UpdateDialog, "label_title", "Upgrading…", "升级中…" },
        { Form::UpdateDialog, "label_value", "0%", "0%" },
        { Form::UpdateDialog, "label_update_tip", "Please do not disconnect button!",
            "警告：升级过程中，请勿将传屏器拔出！" },
        { Form::UpdateDialog, "label_restart_tip", "Update completed, now restarting…", "升级完成，正在重启…" },
        { Form::UpdateDialog, "label_fialure_tiltle", "Update failed!", "升级失败！" },
        { Form::UpdateDialog, "btn_cancel", "Cancel", "取消" },
        { Form::UpdateDialog, "btn_retry", "Reinstall", "再试一次" },
        { Form::TipDialog, "windowTitle", "Firmware upgrade Tool", "固件升级工具" },
        { Form::TipDialog, "btn_ok", "OK", "确定" },
    };
    // Indexed by the numeric value of Form, so the order must follow the enumerators, and a
    // further form used in the rows needs a name here too; otherwise the index would run past the
    // array.
    const char *formNames[] = { "main window", "update card", "tip card" };
    for (const auto &row : rows) {
        // The language leads the row name to keep the two rows of a widget apart, as in "English
        // main window: btn_log" and "Chinese main window: btn_log".
        QTest::addRow("English %s: %s", formNames[int(row.form)], row.object)
            << LANGUAGE_ENGLISH_US << row.form << QString(row.object) << QString::fromUtf8(row.english);
        QTest::addRow("Chinese %s: %s", formNames[int(row.form)], row.object)
            << LANGUAGE_CHINESE_SIMPLIFIED << row.form << QString(row.object) << QString::fromUtf8(row.chinese);
    }
}

// Builds the whole form afresh for each row, so no text can remain from the language of an earlier
// row.
void TranslationsTest::formTexts()
{
    QFETCH(int, language);
    QFETCH(Form, form);
    QFETCH(QString, object);
    QFETCH(QString, text);
    QTranslator translator;
    QVERIFY(translator.load(catalogueForLanguage(language)));
    // The translator has to be in place before the form is built, because that is when the form
    // looks up its texts.
    QCoreApplication::installTranslator(&translator);
    const std::unique_ptr<QWidget> host = buildForm(form);
    // Taken out before the comparison, which leaves the function at once when it fails. The
    // widgets hold the strings they were given during the build, so the translated text is still
    // what gets compared.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(textOf(host.get(), object), text);
}

// Covers the three kinds of failure text: write error, read error and lost dongle. The codes also
// pin how the dialog sorts them: 3 must give the write text, while 9 and -1 must give the read
// text.
void TranslationsTest::runTimeTexts_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("failure"); // error code, or 0x7fff for a lost dongle
    QTest::addColumn<QString>("text");
    // A marker for the test only: runTimeTexts turns it into a call of dongleDismiss and does not
    // pass it on as an error code. A row for a real code must therefore use another value.
    const int lost = 0x7fff;
    QTest::newRow("English write error") << LANGUAGE_ENGLISH_US << 3 << "(Error code:3,Failed to save file)";
    QTest::newRow("English read error") << LANGUAGE_ENGLISH_US << 9 << "(Error code:9,Failed to read file)";
    QTest::newRow("English dongle lost") << LANGUAGE_ENGLISH_US << lost << QString::fromUtf8("(No button detected！)");
    QTest::newRow("Chinese write error") << LANGUAGE_CHINESE_SIMPLIFIED << 3
                                         << QString::fromUtf8("（错误码:3，写入数据失败）");
    // A negative code must keep its sign when it replaces %1: -1 turns "（错误码:%1，读取数据失败）" into
    // "（错误码:-1，读取数据失败）".
    QTest::newRow("Chinese read error") << LANGUAGE_CHINESE_SIMPLIFIED << -1
                                        << QString::fromUtf8("（错误码:-1，读取数据失败）");
    QTest::newRow("Chinese dongle lost") << LANGUAGE_CHINESE_SIMPLIFIED << lost
                                         << QString::fromUtf8("（未检测到传屏器！）");
}

// Drives a real dialog into a failure and reads label_failure_code. That label is absent from the
// formTexts rows because its text depends on the failure that is reported.
void TranslationsTest::runTimeTexts()
{
    QFETCH(int, language);
    QFETCH(int, failure);
    QFETCH(QString, text);
    QTranslator translator;
    QVERIFY(translator.load(catalogueForLanguage(language)));
    QCoreApplication::installTranslator(&translator);
    // Created after the translator is installed, and the failure is reported before it is removed,
    // so both the dialog's fixed texts and the composed one are looked up in the chosen language.
    DongleUpdateDialog card;
    // A lost dongle has its own entry point and no code to show, which is why its expected text
    // contains no number.
    if (failure == 0x7fff)
        card.dongleDismiss();
    else
        card.updateFail(failure);
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(textOf(&card, "label_failure_code"), text);
}

// The tests create widgets, so they need the QApplication that this macro sets up when Qt Widgets
// is in use. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TranslationsTest)
#include "tst_translations.moc"
