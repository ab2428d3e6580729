// The real window and worker on the real hidapi-hidraw, offscreen, against
// the simulated dongle served as a USB device by the kernel's gadget: the
// window shows it connected, and an upgrade goes from the chosen package to
// the dongle's restart (a real disconnect) and its return with the new
// version, also when another device took the node it left. Runs inside the
// test machine (vm-run.sh); elsewhere it is skipped.

#include "DongleUpdateDialog.h"
#include "FileDialogSeam.h"
#include "KernelRig.h"
#include "MainWindow.h"
#include "MainWindowProbe.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace kernelrig;

namespace {

// The hub's enumeration and the worker's 200 ms passes, on a software CPU.
constexpr int WaitMs = 30000;
constexpr int PackageBytes = 976 * 60 + 5;

} // namespace

class KernelWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void connectedAndUpgraded_data();
    void connectedAndUpgraded();

private:
    QLabel *label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name)); }
    DongleUpdateDialog *card() const { return MainWindowProbe::updateDialog(*window); }
    QString page() const
    {
        return card()->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }

    std::unique_ptr<TestHome> home;
    QTranslator english;
    std::unique_ptr<MainWindow> window;
};

void KernelWindowTest::initTestCase()
{
    if (!insideMachine())
        QSKIP("runs inside the test machine: ctest -L kernel");
    const QString problem = prepareMachine();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    home = std::make_unique<TestHome>(TestHome::Data | TestHome::Config | TestHome::WorkingDirectory);
    QVERIFY(home->isValid());
    QVERIFY(english.load(QStringLiteral(":/lang/en.qm")));
    QCoreApplication::installTranslator(&english);
}

void KernelWindowTest::cleanupTestCase()
{
    MainWindowProbe::releaseDialogs();
}

void KernelWindowTest::cleanup()
{
    setOpenFileNameFunction({});
    window.reset();
}

void KernelWindowTest::connectedAndUpgraded_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::newRow("the dongle comes back on its own node") << "";
    // A device with the identity the window tries first takes the node the
    // dongle left: the window keeps to the dongle it upgraded.
    QTest::newRow("another dongle takes the node it left") << "dongle";
}

void KernelWindowTest::connectedAndUpgraded()
{
    QFETCH(QString, occupant);
    ServedDongle served;
    const QJsonObject restart { { QStringLiteral("goneAfterMs"), 500 }, { QStringLiteral("backAfterMs"), 1000 },
        { QStringLiteral("version"), QStringLiteral("V2.0.0") } };
    QVERIFY2(served.start(dongle({ { "upgrade", "check" }, { "restart", restart.toVariantMap() } }),
                 occupant.isEmpty() ? QStringList() : QStringList { QStringLiteral("--occupy-freed-node"), occupant }),
        qPrintable(served.output()));
    const QString nodeBefore = served.node();

    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE_WITH_TIMEOUT(
        label("label_bottom_msg")->text(), QStringLiteral("Connected(V1.0.0, MCU FW version - MCU-7)"), WaitMs);
    QCOMPARE(label("label_hard_info")->text(), QStringLiteral("SN(AB12)/MAC(AA:BB:CC:DD:EE:01)"));

    const QByteArray package = testfiles::packageBytes(PackageBytes);
    const QString packagePath = home->filePath(QStringLiteral("downloads/firmware-2.0.7z"));
    QVERIFY(QDir().mkpath(QFileInfo(packagePath).absolutePath()));
    QVERIFY(testfiles::writeFile(packagePath, package));
    setOpenFileNameFunction(
        [packagePath](QWidget *, const QString &, const QString &, const QString &) { return packagePath; });
    window->findChild<QPushButton *>(QStringLiteral("btn_get_file"))->click();
    QCOMPARE(label("label_name")->text(), QStringLiteral("firmware-2.0.7z"));
    window->findChild<QPushButton *>(QStringLiteral("btn_update"))->click();

    QTRY_COMPARE_WITH_TIMEOUT(page(), QStringLiteral("page_success"), WaitMs);
    // The restart: the gadget leaves (the card closes) and comes back.
    QTRY_VERIFY_WITH_TIMEOUT(!card()->isVisible(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        label("label_bottom_msg")->text(), QStringLiteral("Connected(V2.0.0, MCU FW version - MCU-7)"), WaitMs);
    QCOMPARE(label("label_status_note")->text(), QStringLiteral("Upgraded from V1.0.0 to V2.0.0"));
    QCOMPARE(served.linesStartingWith(QStringLiteral("bound ")), 2);
    if (!occupant.isEmpty()) {
        QCOMPARE(served.timesNodeWasTaken(nodeBefore), 1);
        QVERIFY(served.node() != nodeBefore);
    }
    window.reset();
    const QJsonObject state = served.stop();
    QCOMPARE(state.value(QStringLiteral("upgradesAccepted")).toInt(), 1);
    QJsonObject sent;
    for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
        if (file.toObject().value(QStringLiteral("target")).toString().endsWith(QLatin1String("rk1126_update.7z")))
            sent = file.toObject();
    QCOMPARE(sent.value(QStringLiteral("md5")).toString().toLatin1(), testfiles::md5Hex(package));
}

QTEST_MAIN(KernelWindowTest)
#include "tst_kernel_window.moc"
