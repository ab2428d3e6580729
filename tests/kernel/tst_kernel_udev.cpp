// The installed udev rule in a real systemd-udevd, for a normal user with an
// active seat: without the rule the user cannot open the dongle's node and
// the command line explains why (exit 4); with it the node carries the
// user's ACL and the command works. The rule takes every identity of the
// link's table, at both ends of each product range, and none of the ids next
// to them. Runs inside the test machine (vm-run.sh); elsewhere it is skipped.
//
// FLUX_KERNEL_UDEV_RULE names another rule file to try in place of the
// installed one (a rule with an id changed must fail this test).

#include "CliOptions.h"
#include "DongleIdentity.h"
#include "KernelRig.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

#include <pwd.h>
#include <sys/xattr.h>

#include <cstring>

using namespace kernelrig;

namespace {

const QString Udevd = QStringLiteral("/lib/systemd/systemd-udevd");
const QString RuleCopy = QStringLiteral("/run/udev/rules.d/70-fluxmender.rules");

// One POSIX ACL entry as the kernel stores it in system.posix_acl_access.
struct AclEntry
{
    quint16 tag;
    quint16 perm;
    quint32 id;
};
constexpr quint16 AclUser = 0x02;
constexpr quint16 AclRead = 0x04;
constexpr quint16 AclWrite = 0x02;

// Whether the node's ACL gives `uid` read and write access.
bool aclGrants(const QString &node, uint uid)
{
    char buffer[1024];
    const ssize_t size = getxattr(node.toLocal8Bit().constData(), "system.posix_acl_access", buffer, sizeof buffer);
    if (size < 4)
        return false;
    for (ssize_t at = 4; at + ssize_t(sizeof(AclEntry)) <= size; at += sizeof(AclEntry)) {
        AclEntry entry {};
        std::memcpy(&entry, buffer + at, sizeof entry);
        if (entry.tag == AclUser && entry.id == uid && (entry.perm & (AclRead | AclWrite)) == (AclRead | AclWrite))
            return true;
    }
    return false;
}

QString hex4(unsigned value)
{
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool settle()
{
    return run(QStringLiteral("udevadm"), { QStringLiteral("settle"), QStringLiteral("--timeout=30") });
}

} // namespace

class KernelUdevTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutTheRule();
    void withTheRule();
    void theRuleTakesTheIdentitiesAndNothingNext_data();
    void theRuleTakesTheIdentitiesAndNothingNext();
    void cleanup();

private:
    [[nodiscard]] bool installRule(bool installed);
    ToolRun cliAsUser(const QStringList &arguments);

    uint uid = 65534;
    uint gid = 65534;
    std::unique_ptr<ToolHome> home;
    QString ruleFile;
    // One gadget for the rows of the identity table, its ids changed for each.
    std::unique_ptr<ServedDongle> table;
};

void KernelUdevTest::cleanup()
{
    if (QTest::currentTestFailed())
        table.reset();
}

void KernelUdevTest::initTestCase()
{
    if (!insideMachine())
        QSKIP("runs inside the test machine: ctest -L kernel");
    if (!QFileInfo::exists(Udevd))
        QSKIP("systemd-udevd is not installed; scripts/install-deps.sh installs udev");
    const QString problem = prepareMachine();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    ruleFile = qEnvironmentVariable("FLUX_KERNEL_UDEV_RULE", QStringLiteral(FLUX_INSTALLED_RULE));
    QVERIFY2(QFileInfo::exists(ruleFile), qPrintable(ruleFile));
    if (const passwd *user = getpwnam("nobody")) {
        uid = user->pw_uid;
        gid = user->pw_gid;
    }
    // The seat's active user, as logind would write it; udev's uaccess
    // builtin reads only this.
    QVERIFY(QDir().mkpath(QStringLiteral("/run/systemd/seats")));
    QVERIFY(testfiles::writeFile(
        QStringLiteral("/run/systemd/seats/seat0"), QStringLiteral("ACTIVE_UID=%1\n").arg(uid).toLatin1()));
    QVERIFY(QDir().mkpath(QFileInfo(RuleCopy).path()));
    QVERIFY(run(Udevd, { QStringLiteral("--daemon") }));
    home = std::make_unique<ToolHome>();
    QVERIFY(home->giveTo(uid));
}

void KernelUdevTest::cleanupTestCase()
{
    table.reset();
    if (insideMachine())
        run(QStringLiteral("udevadm"), { QStringLiteral("control"), QStringLiteral("--exit") });
}

bool KernelUdevTest::installRule(bool installed)
{
    QFile::remove(RuleCopy);
    if (installed && !QFile::copy(ruleFile, RuleCopy))
        return false;
    return run(QStringLiteral("udevadm"), { QStringLiteral("control"), QStringLiteral("--reload") });
}

ToolRun KernelUdevTest::cliAsUser(const QStringList &arguments)
{
    return runTool(QStringLiteral("setpriv"),
        QStringList { QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral(FLUX_CLI) }
            + arguments,
        home->environment());
}

void KernelUdevTest::withoutTheRule()
{
    QVERIFY(installRule(false));
    ServedDongle served;
    QVERIFY2(served.start(dongle()), qPrintable(served.output()));
    QVERIFY(settle());
    QVERIFY(!aclGrants(served.node(), uid));
    const ToolRun run = cliAsUser({ QStringLiteral("--json"), QStringLiteral("info") });
    QCOMPARE(run.exitCode, EXIT_NOT_USABLE);
    // hidapi's own text of the failed open, then what to do.
    const QString error = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("error")).toString();
    QVERIFY2(error.startsWith(QStringLiteral("A dongle is connected at %1 but cannot be opened (").arg(served.node())),
        qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("Permission denied")), qPrintable(error));
    QVERIFY2(error.endsWith(QLatin1String(". Install the udev rule of the package (or reinstall the package), then "
                                          "unplug and replug the dongle; a remote session has no access to local "
                                          "devices.")),
        qPrintable(error));
}

void KernelUdevTest::withTheRule()
{
    QVERIFY(installRule(true));
    ServedDongle served;
    QVERIFY2(served.start(dongle()), qPrintable(served.output()));
    QVERIFY(settle());
    QVERIFY2(aclGrants(served.node(), uid), qPrintable(served.node()));
    const ToolRun run = cliAsUser({ QStringLiteral("--json"), QStringLiteral("info") });
    QVERIFY2(run.exitCode == EXIT_OK, run.out + run.err);
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(QStringLiteral("firmwareVersion")).toString(),
        QStringLiteral("V1.0.0"));
}

// Both ends of every identity's product range, the ids just outside them
// and the vendors next to each: taken exactly when an identity of the table
// takes the ids.
void KernelUdevTest::theRuleTakesTheIdentitiesAndNothingNext_data()
{
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("taken");
    QSet<QPair<int, int>> seen;
    const auto add = [&](int vendor, int product) {
        if (vendor < 0 || vendor > 0xFFFF || product < 0 || product > 0xFFFF || seen.contains({ vendor, product }))
            return;
        seen.insert({ vendor, product });
        const bool taken = identityOf(quint16(vendor), quint16(product), VendorUsagePage, ExactUsage) != 0;
        QTest::addRow("%s %04x:%04x", taken ? "taken" : "left alone", vendor, product) << vendor << product << taken;
    };
    for (const DongleIdentity &identity : DongleIdentities) {
        add(identity.vendorId, identity.productLow);
        add(identity.vendorId, identity.productHigh);
        add(identity.vendorId, identity.productLow - 1);
        add(identity.vendorId, identity.productHigh + 1);
        add(identity.vendorId - 1, identity.productLow);
        add(identity.vendorId + 1, identity.productHigh);
    }
}

void KernelUdevTest::theRuleTakesTheIdentitiesAndNothingNext()
{
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(bool, taken);
    if (!table) {
        QVERIFY(installRule(true));
        table = std::make_unique<ServedDongle>();
        // An interface no identity takes is still a HID device with a node.
        QVERIFY2(table->start(dongle({ { "vendorId", hex4(uint(vendorId)) }, { "productId", hex4(uint(productId)) } }),
                     { QStringLiteral("--any-ids"), QStringLiteral("--ids-on-stdin") }),
            qPrintable(table->output()));
    } else {
        QVERIFY2(table->rebindWith(uint(vendorId), uint(productId)), qPrintable(table->output()));
    }
    QVERIFY(settle());
    QCOMPARE(aclGrants(table->node(), uid), taken);
}

QTEST_GUILESS_MAIN(KernelUdevTest)
#include "tst_kernel_udev.moc"
