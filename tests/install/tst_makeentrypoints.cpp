// What the Makefile's entry points install and build on a fresh tree: `make
// run` the window's packages and the fluxmender program only, `make test`
// everything; `make screenshots` leaves the README's tracked picture alone
// unless asked. The recipes are read with make -n; the window-only build is
// configured for real in a folder of its own and its plan read back.

#include <QDir>
#include <QFile>
#include <QMultiMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
};

Run runIn(const QString &folder, const QString &program, const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Run as from a shell, also when the suite itself runs under `make test`:
    // an outer make's flags would reach these makes (its variables, and
    // "Entering directory" lines with the scratch folder's name).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "MAKEFLAGS", "MFLAGS", "MAKELEVEL", "MAKEOVERRIDES" })
        environment.remove(QLatin1String(name));
    process.setProcessEnvironment(environment);
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.out = QStringLiteral("did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAll());
    return run;
}

const QString source = QStringLiteral(FLUX_SOURCE_DIR);

QStringList packageSet(const QString &option)
{
    QStringList args { source + QStringLiteral("/scripts/install-deps.sh"), QStringLiteral("--list") };
    if (!option.isEmpty())
        args << option;
    const Run listed = runIn(source, QStringLiteral("bash"), args);
    return listed.exitCode == 0 ? listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

} // namespace

class MakeEntryPointsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void packagesForRunAndTest();
    void recipes_data();
    void recipes();
    void windowOnlyBuild();

private:
    QTemporaryDir scratch;
};

void MakeEntryPointsTest::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("make")).isEmpty())
        QSKIP("make is not installed (build-essential)");
    QVERIFY(scratch.isValid());
}

void MakeEntryPointsTest::packagesForRunAndTest()
{
    const QStringList run = packageSet(QStringLiteral("--run"));
    const QStringList all = packageSet(QString());
    QCOMPARE(packageSet(QStringLiteral("--all")), all);
    // What building and running the window takes.
    for (const char *needed : { "build-essential", "cmake", "qtbase5-dev", "qttools5-dev-tools", "libhidapi-dev",
             "libxcb1-dev", "adb", "qttranslations5-l10n", "fonts-noto-cjk" })
        QVERIFY2(run.contains(QLatin1String(needed)), needed);
    // Not the compilers, checkers and servers of the tests and the package.
    for (const char *heavy : { "clang-14", "libclang-rt-14-dev", "clang-format", "lintian", "xvfb", "libbenchmark-dev",
             "tshark", "imagemagick", "appstream", "qemu-system-x86" }) {
        QVERIFY2(!run.contains(QLatin1String(heavy)), heavy);
        QVERIFY2(all.contains(QLatin1String(heavy)), heavy);
    }
    for (const QString &package : run)
        QVERIFY2(all.contains(package), qPrintable(package));
    QCOMPARE(runIn(source, QStringLiteral("bash"), { source + QStringLiteral("/scripts/install-deps.sh"), "--fast" })
                 .exitCode,
        2);
}

void MakeEntryPointsTest::recipes_data()
{
    QTest::addColumn<QStringList>("arguments"); // after make -n
    QTest::addColumn<QStringList>("present"); // lines (as regular expressions) the plan holds
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("make run on a fresh tree: the window's packages, the window alone")
        << QStringList { "run" }
        << QStringList { "install-deps\\.sh --run$",
               "-DFLUX_BUILD_TESTS=OFF -DFLUX_BUILD_BENCH=OFF -DFLUX_BUILD_TOOLS=OFF",
               "--build \\S+ -j \\d+ --target fluxmender$", "/app/fluxmender$" }
        << QStringList { "install-deps\\.sh$", "-DFLUX_BUILD_TESTS=ON" };
    QTest::newRow("make run with JOBS") << QStringList { "run", "JOBS=3" }
                                        << QStringList { "--build \\S+ -j 3 --target fluxmender$" } << QStringList {};
    QTest::newRow("make test: every package, every part")
        << QStringList { "test" }
        << QStringList { "install-deps\\.sh$", "-DFLUX_BUILD_TESTS=ON -DFLUX_BUILD_BENCH=ON -DFLUX_BUILD_TOOLS=ON",
               "ctest" }
        << QStringList { "install-deps\\.sh --run", "--target fluxmender" };
    QTest::newRow("make package with the example settings through CMAKE_ARGS")
        << QStringList { "package", "CMAKE_ARGS=-DFLUX_EXAMPLE_DEPLOYMENT=ON" }
        << QStringList { "-DFLUX_BUILD_TOOLS=ON -DFLUX_EXAMPLE_DEPLOYMENT=ON$", "cpack -G DEB", "check-package\\.sh" }
        << QStringList {};
    QTest::newRow("make screenshots leaves the README's picture alone")
        << QStringList { "screenshots" } << QStringList { "fluxmender-screenshots \\S+ zh$" }
        << QStringList { "cp .*docs/images/main-window\\.png" };
    QTest::newRow("make screenshots UPDATE_README_IMAGE=1 replaces it")
        << QStringList { "screenshots", "UPDATE_README_IMAGE=1" }
        << QStringList { "cp \\S+/screenshots/main-connected-en\\.png docs/images/main-window\\.png$" }
        << QStringList {};
}

void MakeEntryPointsTest::recipes()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // A tree not configured yet, as on a fresh clone.
    const QString fresh = scratch.filePath(QStringLiteral("fresh"));
    const Run plan = runIn(source, QStringLiteral("make"),
        QStringList { QStringLiteral("-n"), QStringLiteral("BUILD_DIR=") + fresh } + arguments);
    QVERIFY2(plan.exitCode == 0, qPrintable(plan.out));
    const auto holds = [&plan](const QString &pattern) {
        const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
        return line.match(plan.out).hasMatch();
    };
    for (const QString &pattern : present)
        QVERIFY2(holds(pattern), qPrintable(pattern + QStringLiteral(" not in:\n") + plan.out));
    for (const QString &pattern : absent)
        QVERIFY2(!holds(pattern), qPrintable(pattern + QStringLiteral(" in:\n") + plan.out));
}

void MakeEntryPointsTest::windowOnlyBuild()
{
    // Configured as `make run` configures a fresh tree, the build knows no
    // test, benchmark, tool or demo, and what fluxmender is built from (the
    // targets the generated build plan makes first) holds none of them, nor
    // the command line.
    const QString tree = scratch.filePath(QStringLiteral("window-only"));
    const Run configured = runIn(source, QStringLiteral(FLUX_CMAKE_COMMAND),
        { QStringLiteral("-S"), source, QStringLiteral("-B"), tree, QStringLiteral("-G"),
            QStringLiteral("Unix Makefiles"), QStringLiteral("-DFLUX_BUILD_TESTS=OFF"),
            QStringLiteral("-DFLUX_BUILD_BENCH=OFF"), QStringLiteral("-DFLUX_BUILD_TOOLS=OFF") });
    QVERIFY2(configured.exitCode == 0, qPrintable(configured.out));
    const Run targets = runIn(tree, QStringLiteral(FLUX_CMAKE_COMMAND),
        { QStringLiteral("--build"), tree, QStringLiteral("--target"), QStringLiteral("help") });
    QCOMPARE(targets.exitCode, 0);
    QVERIFY(targets.out.contains(QStringLiteral("... fluxmender\n")));
    for (const char *left :
        { "tst_", "bench_", "fluxmender-demo", "fluxmender-usbmon", "fluxmender-screenshots", "fake-adb", "simdongle" })
        QVERIFY2(!targets.out.contains(QLatin1String(left)), left);

    // "<target folder>/all: <target folder>/all" lines: what is made before what.
    QFile plan(tree + QStringLiteral("/CMakeFiles/Makefile2"));
    QVERIFY(plan.open(QIODevice::ReadOnly));
    QMultiMap<QString, QString> before;
    const QRegularExpression rule(QStringLiteral("^(\\S+)/all: (\\S+)/all$"), QRegularExpression::MultilineOption);
    for (auto it = rule.globalMatch(QString::fromUtf8(plan.readAll())); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        before.insert(m.captured(1), m.captured(2));
    }
    QStringList closure { QStringLiteral("app/CMakeFiles/fluxmender.dir") };
    for (int i = 0; i < closure.size(); ++i) {
        for (const QString &needed : before.values(closure.at(i))) {
            if (!closure.contains(needed))
                closure << needed;
        }
    }
    QVERIFY2(closure.contains(QStringLiteral("ui/CMakeFiles/ui.dir")), qPrintable(closure.join(QLatin1Char(' '))));
    for (const QString &target : closure) {
        for (const char *folder : { "tests/", "bench/", "tools/", "demo/", "cli/" })
            QVERIFY2(!target.startsWith(QLatin1String(folder)), qPrintable(target));
    }
}

QTEST_GUILESS_MAIN(MakeEntryPointsTest)
#include "tst_makeentrypoints.moc"
