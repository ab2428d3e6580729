// The package dialog as the window opens it: Qt's own dialog (no desktop
// dialog under the offscreen platform), in the last folder used, else the
// Downloads folder, else home, never with a folder's name in its file-name
// box; at a size that shows its columns; over the middle of the window and
// clear of its title.

#include "MainWindowTestCase.h"

#include "FileDialogSeam.h"
#include "Language.h"
#include "UserSettings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

namespace {

// The dialog as the user first sees it.
struct SeenDialog
{
    bool shown = false;
    QString folder;
    QString typedName; // what the file-name box holds
    QRect geometry;
    QStringList hiddenColumns; // header sections not wholly in the view
    QStringList columns;
    QString caption;
};

// Looks at the next file dialog that comes up, then cancels it.
class DialogLook
{
public:
    DialogLook()
    {
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            // Placed and sized as it is shown; its columns laid out by then.
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            seen.shown = true;
            seen.folder = dialog->directory().absolutePath();
            seen.caption = dialog->windowTitle();
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                seen.typedName = name->text();
            seen.geometry = dialog->frameGeometry();
            if (auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
                const QHeaderView *header = view->header();
                for (int i = 0; i < header->count(); ++i) {
                    const QString title = header->model()->headerData(i, Qt::Horizontal).toString();
                    seen.columns << title;
                    const int left = header->sectionViewportPosition(i);
                    if (header->isSectionHidden(i) || left < 0
                        || left + header->sectionSize(i) > view->viewport()->width())
                        seen.hiddenColumns << title;
                }
            }
            dialog->reject();
        });
        poll.start();
    }
    SeenDialog seen;

private:
    QTimer poll;
};

} // namespace

class FileDialogTest : public MainWindowTestCase
{
    Q_OBJECT

private slots:
    void startFolder_data();
    void startFolder();
    void sizeAndPlace_data();
    void sizeAndPlace();
    void placement_data();
    void placement();

private:
    QString homeFolder(const QString &name) const { return home.filePath(name); }
    // Each test starts without the folders it may make.
    void removeFolders();
};

void FileDialogTest::removeFolders()
{
    for (const char *folder : { "Downloads", "Desktop", "packages" })
        QDir(homeFolder(QLatin1String(folder))).removeRecursively();
}

void FileDialogTest::startFolder_data()
{
    QTest::addColumn<QStringList>("folders"); // made under the home folder
    QTest::addColumn<QString>("remembered"); // under the home folder; empty: nothing remembered
    QTest::addColumn<QString>("expected"); // under the home folder; empty: the home folder

    QTest::newRow("nothing remembered: the Downloads folder")
        << QStringList { "Downloads", "Desktop" } << QString() << "Downloads";
    QTest::newRow("nothing remembered, no Downloads folder: home, not the desktop")
        << QStringList { "Desktop" } << QString() << QString();
    QTest::newRow("nothing remembered, neither folder: home") << QStringList {} << QString() << QString();
    QTest::newRow("the folder of the last package") << QStringList { "Downloads", "packages/2026" } << "packages/2026"
                                                    << "packages/2026";
    QTest::newRow("a remembered folder since removed: Downloads") << QStringList { "Downloads" } << "packages/old"
                                                                  << "Downloads";
    QTest::newRow("a remembered folder since removed, no Downloads: home")
        << QStringList {} << "packages/old" << QString();
    QTest::newRow("a remembered path that is now a file: Downloads")
        << QStringList { "Downloads", "packages" } << "packages/file"
        << "Downloads";
}

void FileDialogTest::startFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, remembered);
    QFETCH(QString, expected);
    removeFolders();
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(homeFolder(folder)));
    if (remembered.endsWith(QLatin1String("file"))) {
        QFile file(homeFolder(remembered));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (!remembered.isEmpty())
        QVERIFY(UserSettings::setValue(QStringLiteral("file_path"), homeFolder(remembered)));

    DialogLook look;
    button("btn_get_file")->click();
    QVERIFY(look.seen.shown);
    QCOMPARE(look.seen.folder, expected.isEmpty() ? QDir(home.path()).absolutePath() : homeFolder(expected));
    // Never a folder's name (the removed one's, "Desktop") typed in for the user.
    QCOMPARE(look.seen.typedName, QString());
    QCOMPARE(label("label_name")->text(), QString());
}

void FileDialogTest::sizeAndPlace_data()
{
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("English") << "en";
    QTest::newRow("Chinese, with Qt's own catalogue") << "zh";
}

void FileDialogTest::sizeAndPlace()
{
    QFETCH(QString, catalogue);
    removeFolders();
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(catalogue)));
    if (catalogue == QLatin1String("zh") && !loadQtTranslator(qApp, LANGUAGE_CHINESE_SIMPLIFIED))
        QSKIP("Qt's Chinese catalogue (qttranslations5-l10n) is not installed");
    QCoreApplication::installTranslator(&translator);
    QVERIFY(QDir().mkpath(homeFolder(QStringLiteral("Downloads"))));
    reopenWindow();
    DialogLook look;
    button("btn_get_file")->click();
    QCoreApplication::removeTranslator(&translator);
    for (QTranslator *qt : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(qt);
        delete qt;
    }
    QVERIFY(look.seen.shown);
    QCOMPARE(
        look.seen.caption, catalogue == QLatin1String("en") ? QStringLiteral("Open file") : QStringLiteral("打开文件"));
    QCOMPARE(look.seen.columns.size(), 4);
    QVERIFY2(look.seen.hiddenColumns.isEmpty(), qPrintable(look.seen.hiddenColumns.join(QStringLiteral(", "))));
    const QRect area = window->screen()->availableGeometry();
    const auto rect = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY2(
        area.contains(look.seen.geometry), qPrintable(rect(look.seen.geometry) + QStringLiteral(" on ") + rect(area)));
    // The window's title stays in sight.
    const QWidget *title = window->findChild<QWidget *>(QStringLiteral("widget_title"));
    const QRect titleRect(title->mapToGlobal(QPoint(0, 0)), title->size());
    QVERIFY2(!look.seen.geometry.intersects(titleRect),
        qPrintable(QStringLiteral("dialog %1,%2 %3x%4, title bottom %5")
                       .arg(look.seen.geometry.x())
                       .arg(look.seen.geometry.y())
                       .arg(look.seen.geometry.width())
                       .arg(look.seen.geometry.height())
                       .arg(titleRect.bottom())));
    // Over the window's middle, across.
    const QRect shown = window->frameGeometry();
    QVERIFY(look.seen.geometry.left() <= shown.center().x() && look.seen.geometry.right() >= shown.center().x());
}

void FileDialogTest::placement_data()
{
    QTest::addColumn<QRect>("windowRect");
    QTest::addColumn<QRect>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("expected");

    const QRect area(0, 0, 1920, 1080);
    const QRect middle(610, 305, 700, 470); // the middle of a 1920 x 1080 screen
    const QRect title(620, 315, 680, 28);
    QTest::newRow("room below the title: over the middle, top just under the title")
        << middle << title << QSize(870, 540) << area << QPoint(524, 343);
    QTest::newRow("a small dialog over the middle stays centred")
        << middle << title << QSize(400, 300) << area << QPoint(759, 389);
    QTest::newRow("exactly the room below the title: still over the middle")
        << QRect(610, 0, 700, 470) << QRect(620, 10, 680, 28) << QSize(870, 1042) << area << QPoint(524, 38);
    QTest::newRow("one pixel short below the title: beside, on the right")
        << QRect(200, 0, 700, 470) << QRect(210, 10, 680, 28) << QSize(870, 1043) << area << QPoint(916, 0);
    QTest::newRow("no room on the right: beside, on the left")
        << QRect(1100, 600, 700, 470) << QRect(1110, 610, 680, 28) << QSize(870, 540) << area << QPoint(214, 540);
    QTest::newRow("a screen too small for either: within it, as low as it goes")
        << QRect(0, 0, 700, 470) << QRect(10, 10, 680, 28) << QSize(800, 600) << QRect(0, 0, 800, 600) << QPoint(0, 0);
}

void FileDialogTest::placement()
{
    QFETCH(QRect, windowRect);
    QFETCH(QRect, title);
    QFETCH(QSize, size);
    QFETCH(QRect, area);
    QFETCH(QPoint, expected);
    QCOMPARE(fileDialogPosition(windowRect, title, size, area), expected);
}

QTEST_MAIN(FileDialogTest)
#include "tst_filedialog.moc"
