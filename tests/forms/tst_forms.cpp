// The three forms as setupUi builds them: tree, names, order, stretch,
// spacers, alignment, fonts, style sheets and the untranslated texts.

#include "FormDump.h"
#include "FormHosts.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QToolBar>
#include <QtTest>

#include <memory>

// Lets Form travel through QTest's data table, whose columns are stored by meta type. It has to
// stand outside any namespace and before the first addColumn<Form>.
Q_DECLARE_METATYPE(Form)

namespace {

// Expected output of dumpForm for the main window. L is a layout, W a widget, S a spacer, and
// "nested" a layout placed directly in another. "@28" is a stretch factor in a box layout, "@0,1"
// a row and column in a grid, and "span=2x1" means two rows by one column. Alignments are Qt flags
// in hex: 0x81 is left plus vertical centre, 0x84 centred both ways, 0x41 left plus bottom. Lines
// keep creation order, which is why the grid spacers do not run from cell to cell.
const QStringList mainWindowTree = {
    "MainWindow",
    "  central centralWidget QWidget",
    "    L horizontalLayout QHBoxLayout spacing=0 margins=0,0,0,0",
    "      W widget_shandow QWidget @0",
    "        L horizontalLayout_2 QHBoxLayout spacing=0 margins=10,10,10,10",
    "          W widget_main QWidget @0",
    "            L verticalLayout_3 QVBoxLayout spacing=0 margins=0,0,0,0",
    "              W widget_title QWidget @28",
    "                L horizontalLayout_3 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                  S 3x20 Expanding/Minimum @6",
    "                  nested @16",
    "                    L verticalLayout QVBoxLayout spacing=0 margins=0,0,0,0",
    "                      S 10x2 Minimum/Expanding @6",
    "                      W label_icon QLabel @16 align=0x81",
    "                      S 10x2 Minimum/Expanding @6",
    "                  S 0x20 Expanding/Minimum @3",
    "                  W label_title QLabel @200 align=0x81",
    "                  S 427x20 Expanding/Minimum @430",
    "                  nested @15",
    "                    L verticalLayout_2 QVBoxLayout spacing=0 margins=0,0,0,0",
    "                      S 10x40 Minimum/Expanding @10",
    "                      W btn_close QPushButton @16 policy=Preferred/Preferred",
    "                      S 10x40 Minimum/Expanding @2",
    "                  S 40x20 Expanding/Minimum @10",
    "              S 20x103 Minimum/Expanding @106",
    "              W label_center QLabel @25 align=0x84",
    "              S 20x27 Minimum/Expanding @30",
    "              W widget_2 QWidget @35",
    "                L horizontalLayout_4 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                  S 148x20 Expanding/Minimum @151",
    "                  W widget_input QWidget @378",
    "                    L horizontalLayout_7 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                      S 40x20 Expanding/Minimum @5",
    "                      W label_name QLabel @328 align=0x81",
    "                      S 40x20 Expanding/Minimum @10",
    "                      W btn_get_file QPushButton @35 policy=Preferred/Preferred",
    "                  S 148x20 Expanding/Minimum @151",
    "              S 20x30 Minimum/Preferred @33",
    "              W widget_3 QWidget @34",
    "                L horizontalLayout_5 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                  S 277x20 Expanding/Minimum @280",
    "                  W btn_update QPushButton @120 policy=Preferred/Preferred",
    "                  S 277x20 Expanding/Minimum @280",
    "              W widget_buttom QWidget @159",
    "                L gridLayout_2 QGridLayout spacing=0 margins=0,0,0,0 rows=128,30 columns=570,110",
    "                  W widget_dongle_info QWidget @0,0",
    "                    L gridLayout QGridLayout spacing=0 margins=0,0,0,0 rows=0 columns=110,460",
    "                      W widget_4 QWidget @0,1",
    "                        L verticalLayout_5 QVBoxLayout spacing=0 margins=0,0,0,0",
    "                          S 20x40 Minimum/Expanding @3",
    "                          W label_hard_info QLabel @1 align=0x84 wrap",
    "                          W label_bottom_msg QLabel @1 align=0x84 wrap",
    "                      S 40x20 Expanding/Minimum @0,0",
    "                  W widget_6 QWidget @0,1 span=2x1",
    "                    L gridLayout_3 QGridLayout spacing=0 margins=0,0,0,0 rows=79,70,10 columns=20,90,10",
    "                      W widget QWidget @1,1",
    "                        L verticalLayout_4 QVBoxLayout spacing=5 margins=0,0,0,0",
    "                          W pushButton_reset QPushButton @1 policy=Preferred/Preferred",
    "                          W btn_log QPushButton @1 policy=Preferred/Preferred",
    "                          W pushButton QPushButton @1 policy=Preferred/Preferred",
    "                      S 1x1 Minimum/Preferred @0,1",
    "                      S 20x40 Minimum/Expanding @2,1",
    "                      S 22x20 Expanding/Minimum @1,2",
    "                      S 26x20 Expanding/Minimum @1,0",
    "                  W widget_function_btn QWidget @1,0",
    "                    L horizontalLayout_6 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                      S 5x20 Expanding/Minimum @8",
    "                      W widget_7 QWidget @562",
    "                        L horizontalLayout_8 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                          W label_ver QLabel @0 align=0x41",
};

// horizontalLayout_8 keeps the style's spacing and margins (Fusion: 6 and 9).
const QStringList updateDialogTree = {
    "DongleUpdateDialog",
    "  L horizontalLayout QHBoxLayout spacing=0 margins=0,0,0,0",
    "    W widget_bg QWidget @0",
    "      L verticalLayout_2 QVBoxLayout spacing=0 margins=0,0,0,0",
    "        S 20x10 Minimum/Expanding @13",
    "        nested @280",
    "          L horizontalLayout_2 QHBoxLayout spacing=0 margins=0,0,0,0",
    "            S 40x20 Expanding/Minimum @12",
    "            W widget_main QWidget @430",
    "              L horizontalLayout_3 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                W stackedWidget QStackedWidget @0",
    "                  P page_updating QWidget",
    "                    L verticalLayout QVBoxLayout spacing=0 margins=0,0,0,0",
    "                      W label_title QLabel @90 align=0x84",
    "                      W label_value QLabel @30 align=0x24",
    "                      W widget_3 QWidget @42",
    "                        L horizontalLayout_6 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                          S 42x20 Expanding/Minimum @60",
    "                          W progressBar QProgressBar @310 policy=Expanding/Fixed max=16777215x15 "
    "range=0..1000 value=250 text=off",
    "                          S 42x20 Expanding/Minimum @60",
    "                      nested @97",
    "                        L horizontalLayout_7 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                          S 40x20 Expanding/Minimum @1",
    "                          W label_update_tip QLabel @10 align=0x84 wrap",
    "                          S 40x20 Expanding/Minimum @1",
    "                      S 20x35 Minimum/Expanding @21",
    "                  P page_success QWidget",
    "                    L horizontalLayout_8 QHBoxLayout spacing=6 margins=9,9,9,9",
    "                      W label_restart_tip QLabel @0 align=0x84 wrap",
    "                  P page_failure QWidget",
    "                    L verticalLayout_3 QVBoxLayout spacing=0 margins=0,0,0,0",
    "                      W label_fialure_tiltle QLabel @95 align=0x44",
    "                      S 20x7 Minimum/Expanding @10",
    "                      W label_failure_code QLabel @90 align=0x24 wrap",
    "                      W widget_2 QWidget @32",
    "                        L horizontalLayout_9 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                          S 74x20 Expanding/Minimum @77",
    "                          W btn_cancel CiclePushButton @103 policy=Minimum/Fixed",
    "                          S 40x20 Expanding/Minimum @70",
    "                          W btn_retry CiclePushButton @103 policy=Preferred/Preferred",
    "                          S 74x20 Expanding/Minimum @77",
    "                      S 20x50 Minimum/Expanding @53",
    "            S 40x20 Expanding/Minimum @12",
    "        S 20x11 Minimum/Expanding @14",
};

// Many stretch factors in these forms are the design sizes in pixels. Here 138 + 62 gives the tip
// card's height of 200. In the update card 13 + 280 + 14 gives its height of 307 and 12 + 430 + 12
// its width of 454. The main window's rows, from 28 down to 159, add up to 450, its height of 470
// less two margins of 10. Changing one factor alone therefore shifts its neighbours away from the
// design size.
const QStringList tipDialogTree = {
    "TipDialog",
    "  L horizontalLayout QHBoxLayout spacing=0 margins=0,0,0,0",
    "    W widget_bg QWidget @0",
    "      L verticalLayout QVBoxLayout spacing=0 margins=0,0,0,0",
    "        W widget_2 QWidget @138",
    "          L horizontalLayout_2 QHBoxLayout spacing=0 margins=0,0,0,0",
    "            S 35x20 Expanding/Minimum @1",
    "            W label_tip QLabel @6 align=0x84 wrap",
    "            S 34x20 Expanding/Minimum @1",
    "        W widget_buttom QWidget @62",
    "          L verticalLayout_2 QVBoxLayout spacing=0 margins=0,0,0,0",
    "            W widget QWidget @32",
    "              L horizontalLayout_3 QHBoxLayout spacing=0 margins=0,0,0,0",
    "                S 97x20 Expanding/Minimum @1",
    "                W btn_ok CiclePushButton @1 policy=Preferred/Preferred",
    "                S 97x20 Expanding/Minimum @1",
    "            S 20x27 Minimum/Expanding @30",
};

using SheetMap = QMap<QString, QString>;

// Shared by four buttons of the main window. The comparison is verbatim, so tabs, line breaks and
// blank lines have to match the form exactly.
const QString mainButtonSheet
    = "\nQPushButton{\n\tbackground: #1E4072;\n\tborder-radius: 4px;\n\tpadding-right:5px;\n"
      "\tpadding-left:5px;\n\tcolor:white;\n\n}\n\nQPushButton:hover{\n\tbackground: #2E5082;\n}";

// Object name to style sheet, for the widgets that carry one. QMap sorts its keys, so the order of
// the entries here does not matter.
const SheetMap mainWindowSheets = {
    { "widget_main", "QWidget #widget_main{\nbackground:white;\nborder-image:url(:/res/update_bg.png)\n}" },
    { "label_icon", "border-image:url(:/res/app_icon.png);" },
    { "btn_close",
        "QPushButton#btn_close{\n\tbackground:none;\n    border-radius:0px;\n"
        "    border-image:url(:/res/close_normal.png);\n\n}\n\nQPushButton#btn_close:hover{\n"
        "    border-image:url(:/res/close_pressed.png);\n}" },
    { "widget_input", "QWidget #widget_input{\nborder: 1px solid #1E4072;\nborder-radius: 4px;\n\n}" },
    { "btn_get_file",
        "QPushButton{\n\tbackground:none;\n    border-radius:0px;\n"
        "    border-image:url(:/res/folder_normal.png);\n\n}\n\nQPushButton:hover{\n"
        "    border-image:url(:/res/folder_pressed.png);\n}" },
    { "btn_update", mainButtonSheet },
    { "pushButton_reset", mainButtonSheet },
    { "btn_log", mainButtonSheet },
    { "pushButton", mainButtonSheet },
};

// The first two sheets select by object name. A host that was given another name before setupUi
// still carries the first sheet, but its #DongleUpdateDialog selector no longer matches.
const SheetMap updateDialogSheets = {
    { "DongleUpdateDialog", "QDialog#DongleUpdateDialog\n{\n  background-color: transparency;\n}" },
    { "widget_bg", "QWidget#widget_bg\n{\nborder-image:url(:/res/toast_bg.png);\n}" },
    { "label_title", "color:white;" },
    { "label_value", "color:white;" },
    { "progressBar",
        "QProgressBar {\n    border-radius: 7px;\n\tcolor:#7C7C7C;\n\ttext-align:center;\n"
        "\tbackground-color:#7C7C7C;\n}\n\nQProgressBar::chunk {\n    border-radius: 6px;\n"
        "    background-color: white;\n\tmargin:0px;\n\n}" },
    { "label_update_tip", "color:white;" },
    { "label_restart_tip", "color: white;" },
    { "label_fialure_tiltle", "color: white;" },
    { "label_failure_code", "color: white;" },
};

// btn_ok has no entry, nor have btn_cancel and btn_retry in the update card: a CiclePushButton
// gets its sheet on its first resize event, and these forms are never shown. Showing a form before
// collecting its sheets would add those buttons to the result.
const SheetMap tipDialogSheets = {
    { "TipDialog", "QDialog#TipDialog\n{\n  background-color: transparency;\n}" },
    { "widget_bg",
        "QWidget#widget_bg\n{\nbackground-color: #1E4072;\nborder-radius: 20px;\nborder:1px solid #1E4072;\n}" },
    { "label_tip", "color:white;" },
};

// findChild looks at descendants only, so the top widget is checked separately. The result is null
// when nothing has the name, and callers must test for that.
QWidget *named(QWidget *top, const QString &name)
{
    if (top->objectName() == name)
        return top;
    return top->findChild<QWidget *>(name);
}

// QFont::family returns the family that was asked for, not the one the system found, so these
// names can be compared on a machine without the fonts.
const QString yahei = QStringLiteral("微软雅黑");
const QString calibri = QStringLiteral("Calibri");

} // namespace

// Every test builds the forms it needs and destroys them when it ends. The shared state is the
// application's: the style chosen in initTestCase, and the default fonts that the expected values
// fall back on.
class FormsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tree_data();
    void tree();
    void objectNameOnlyWhenUnnamed_data();
    void objectNameOnlyWhenUnnamed();
    void mainWindowFrame();
    void fonts_data();
    void fonts();
    void styleSheets_data();
    void styleSheets();
    void untranslatedTexts_data();
    void untranslatedTexts();
};

// QTest calls this once before the first test, so each form is built under the same style. Another
// style could change the 6 and 9 expected for horizontalLayout_8.
void FormsTest::initTestCase()
{
    // The one layout without fixed spacing takes the style's, so pin the style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

void FormsTest::tree_data()
{
    // The column's name and type must match the QFETCH in tree(), which looks the value up by name
    // at run time.
    QTest::addColumn<Form>("form");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("main window") << Form::MainWindow << mainWindowTree;
    QTest::newRow("update card") << Form::UpdateDialog << updateDialogTree;
    QTest::newRow("tip card") << Form::TipDialog << tipDialogTree;
}

// Compares the dump of a freshly built form with its expected list, line by line.
void FormsTest::tree()
{
    QFETCH(Form, form);
    QFETCH(QStringList, expected);
    const std::unique_ptr<QWidget> host = buildForm(form);
    const QStringList actual = dumpForm(host.get());
    // Going through the common length first makes a failure show the first line that differs.
    // Comparing the sizes first would only report two counts.
    for (int i = 0; i < qMin(actual.size(), expected.size()); ++i)
        QCOMPARE(actual.at(i), expected.at(i));
    // Catches lines left over at the end of either list, which the loop does not reach.
    QCOMPARE(actual.size(), expected.size());
}

// A pair of rows for each form. An empty preset makes buildForm leave the host unnamed, so setupUi
// supplies the form's name; with "mine" set beforehand, setupUi must leave it alone.
void FormsTest::objectNameOnlyWhenUnnamed_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unnamed main window") << Form::MainWindow << QString() << "MainWindow";
    QTest::newRow("named main window keeps its name") << Form::MainWindow << "mine"
                                                      << "mine";
    QTest::newRow("unnamed update card") << Form::UpdateDialog << QString() << "DongleUpdateDialog";
    QTest::newRow("named update card keeps its name") << Form::UpdateDialog << "mine"
                                                      << "mine";
    QTest::newRow("unnamed tip card") << Form::TipDialog << QString() << "TipDialog";
    QTest::newRow("named tip card keeps its name") << Form::TipDialog << "mine"
                                                   << "mine";
}

void FormsTest::objectNameOnlyWhenUnnamed()
{
    QFETCH(Form, form);
    QFETCH(QString, preset);
    QFETCH(QString, expected);
    // The temporary host lives until the comparison has finished, and objectName returns a string
    // of its own, so nothing dangles.
    QCOMPARE(buildForm(form, preset)->objectName(), expected);
}

void FormsTest::mainWindowFrame()
{
    const std::unique_ptr<QWidget> host = buildForm(Form::MainWindow);
    // buildForm returns a plain QWidget, and centralWidget needs the real host type. The cast
    // gives null if the host is not a QMainWindow.
    auto *window = qobject_cast<QMainWindow *>(host.get());
    QVERIFY(window);
    // The host is never shown, so this is the size set by the form and not one adjusted by a
    // window manager.
    QCOMPARE(window->size(), QSize(700, 470));
    QCOMPARE(window->centralWidget()->objectName(), QString("centralWidget"));
    // Searching for children is deliberate: QMainWindow's menuBar() and statusBar() create a bar
    // when there is none, so calling them here would produce the very thing being ruled out.
    QVERIFY(!window->findChild<QMenuBar *>());
    QVERIFY(!window->findChild<QStatusBar *>());
    QVERIFY(!window->findChild<QToolBar *>());

    // The design sizes of the dialogs before their own scaling.
    QCOMPARE(buildForm(Form::UpdateDialog)->size(), QSize(454, 307));
    QCOMPARE(buildForm(Form::TipDialog)->size(), QSize(300, 200));
}

void FormsTest::fonts_data()
{
    // family empty: not set by the form; pointSize -1: not set anywhere up
    // the parent chain (the application's size applies).
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    // One table for the three forms; the loop below turns each entry into a named row, so a
    // failure tells which form and widget it concerns.
    const struct
    {
        Form form;
        const char *object;
        QString family;
        int pointSize;
    } rows[] = {
        { Form::MainWindow, "label_icon", QString(), 2 },
        { Form::MainWindow, "btn_close", QString(), 2 },
        { Form::MainWindow, "btn_get_file", QString(), 2 },
        { Form::MainWindow, "label_title", yahei, 5 },
        { Form::MainWindow, "label_center", yahei, -1 },
        { Form::MainWindow, "label_name", yahei, -1 },
        { Form::MainWindow, "btn_update", yahei, -1 },
        { Form::MainWindow, "widget_buttom", QString(), 1 },
        // widget_main's style sheet stops Qt's font propagation below it, so
        // these widgets, which set only the family, do not take
        // widget_buttom's point size 1 but the application's size.
        { Form::MainWindow, "label_hard_info", yahei, -1 },
        { Form::MainWindow, "label_bottom_msg", yahei, -1 },
        { Form::MainWindow, "pushButton", yahei, -1 },
        { Form::MainWindow, "label_ver", yahei, -1 },
        { Form::MainWindow, "pushButton_reset", yahei, 9 },
        { Form::MainWindow, "btn_log", yahei, 9 },
        { Form::UpdateDialog, "label_title", calibri, -1 },
        { Form::UpdateDialog, "label_value", calibri, 5 },
        { Form::UpdateDialog, "progressBar", yahei, -1 },
        { Form::UpdateDialog, "label_update_tip", calibri, 12 },
        { Form::UpdateDialog, "label_restart_tip", calibri, -1 },
        { Form::UpdateDialog, "label_fialure_tiltle", calibri, -1 },
        { Form::UpdateDialog, "label_failure_code", calibri, -1 },
        { Form::UpdateDialog, "btn_cancel", calibri, -1 },
        { Form::UpdateDialog, "btn_retry", calibri, 8 },
        { Form::TipDialog, "label_tip", calibri, 8 },
        { Form::TipDialog, "btn_ok", calibri, -1 },
    };
    // Indexed by the enum's value, so the order must follow the enumerators in Form; a new form
    // needs a name added here as well.
    const char *formNames[] = { "main window", "update card", "tip card" };
    for (const auto &row : rows)
        QTest::addRow("%s: %s", formNames[int(row.form)], row.object)
            << row.form << QString(row.object) << row.family << row.pointSize;
}

// Checks family and point size separately, since a form may set one and leave the other. For
// widget_buttom, the empty family expects the default one while the size must be 1; for
// label_center the family is fixed and -1 expects the default size.
void FormsTest::fonts()
{
    QFETCH(Form, form);
    QFETCH(QString, object);
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    const std::unique_ptr<QWidget> host = buildForm(form);
    QWidget *widget = named(host.get(), object);
    // Stops the row if no widget has that name, before the pointer is used.
    QVERIFY(widget);
    // Asks for the default of this widget's class, because Qt can keep separate default fonts for
    // classes such as buttons and labels. The plain application font could differ from what an
    // unset widget really uses.
    const QFont defaults = QApplication::font(widget);
    QCOMPARE(widget->font().family(), family.isEmpty() ? defaults.family() : family);
    QCOMPARE(widget->font().pointSize(), pointSize < 0 ? defaults.pointSize() : pointSize);
}

void FormsTest::styleSheets_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<SheetMap>("expected");
    QTest::newRow("main window") << Form::MainWindow << mainWindowSheets;
    QTest::newRow("update card") << Form::UpdateDialog << updateDialogSheets;
    QTest::newRow("tip card") << Form::TipDialog << tipDialogSheets;
}

// Collects the sheets actually set on the form into a map and compares it with the expected one,
// first by content and then by names.
void FormsTest::styleSheets()
{
    QFETCH(Form, form);
    QFETCH(SheetMap, expected);
    const std::unique_ptr<QWidget> host = buildForm(form);
    // Every sheet of the form, verbatim, and no widget with a sheet beyond them.
    SheetMap actual;
    // findChildren leaves out the widget it is called on, so the host is added by hand; both
    // dialogs have a sheet on the host itself.
    QList<QWidget *> widgets = host->findChildren<QWidget *>();
    widgets.prepend(host.get());
    for (QWidget *w : widgets) {
        // Widgets without a sheet are skipped, so that the key lists can be compared as they are.
        // Entries are keyed by object name, so two styled widgets with the same name would
        // collapse into one.
        if (!w->styleSheet().isEmpty())
            actual.insert(w->objectName(), w->styleSheet());
    }
    // Checking one sheet at a time keeps a failure message down to the sheet that differs. A
    // widget that has lost its sheet gives an empty string from value() and fails here too.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(actual.value(it.key()), it.value());
    // The loop looks up only expected names, so this is the check that notices a widget with a
    // sheet nobody listed.
    QCOMPARE(actual.keys(), expected.keys());
}

void FormsTest::untranslatedTexts_data()
{
    // With no catalogue installed the source texts show; "" means an empty
    // text set by retranslateUi. "windowTitle" is the host's title.
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    // Texts such as "str_reset" are the form's source strings, which a translation looks up.
    // Changing one in the form detaches it from its catalogue entry as well as failing its row.
    const struct
    {
        Form form;
        const char *object;
        QString text;
    } rows[] = {
        { Form::MainWindow, "windowTitle", "MainWindow" },
        { Form::MainWindow, "label_title", "Fluxmender" },
        { Form::MainWindow, "label_center", QStringLiteral("请选择固件") },
        { Form::MainWindow, "btn_update", "start update" },
        { Form::MainWindow, "pushButton_reset", "str_reset" },
        { Form::MainWindow, "btn_log", "str_getlog" },
        { Form::MainWindow, "pushButton", "str_pair_info" },
        { Form::MainWindow, "label_icon", "" },
        { Form::MainWindow, "btn_close", "" },
        { Form::MainWindow, "label_name", "" },
        { Form::MainWindow, "btn_get_file", "" },
        { Form::MainWindow, "label_hard_info", "" },
        { Form::MainWindow, "label_bottom_msg", "" },
        { Form::MainWindow, "label_ver", "" },
        { Form::UpdateDialog, "windowTitle", "Dialog" },
        { Form::UpdateDialog, "label_title", "updating" },
        { Form::UpdateDialog, "label_value", "0%" },
        { Form::UpdateDialog, "label_update_tip", "dongle update tip" },
        { Form::UpdateDialog, "label_restart_tip", "str_update_success_tip_Plug" },
        { Form::UpdateDialog, "label_fialure_tiltle", "updateFailure" },
        { Form::UpdateDialog, "label_failure_code", "" },
        { Form::UpdateDialog, "btn_cancel", "Cancel" },
        { Form::UpdateDialog, "btn_retry", "tryAgain" },
        { Form::TipDialog, "windowTitle", "Dialog" },
        { Form::TipDialog, "label_tip", "" },
        { Form::TipDialog, "btn_ok", "OK" },
    };
    // Must keep the order of the Form enumerators, as in fonts_data, because the enum's value is
    // the index.
    const char *formNames[] = { "main window", "update card", "tip card" };
    for (const auto &row : rows)
        QTest::addRow("%s: %s", formNames[int(row.form)], row.object) << row.form << QString(row.object) << row.text;
}

// Reads the text from whichever kind of object the row names: the host's title, a label or a push
// button.
void FormsTest::untranslatedTexts()
{
    QFETCH(Form, form);
    QFETCH(QString, object);
    QFETCH(QString, text);
    const std::unique_ptr<QWidget> host = buildForm(form);
    // "windowTitle" is a marker and not an object name, so it has to be handled before the lookup,
    // which would find no such widget.
    if (object == "windowTitle") {
        QCOMPARE(host->windowTitle(), text);
        return;
    }
    QWidget *widget = named(host.get(), object);
    QVERIFY(widget);
    // Text is not a property of QWidget, so the type decides how to read it. The QPushButton
    // branch also takes the CiclePushButton rows, such as btn_retry and btn_ok, through
    // inheritance.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else
        QFAIL("neither a label nor a button");
}

QTEST_MAIN(FormsTest)
#include "tst_forms.moc"
