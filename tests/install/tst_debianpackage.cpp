// The Debian package built from this build tree with CPack, as `make package`
// builds it: its Depends (each library once, from the programs' own needs),
// its Recommends (adb and Qt's catalogues, which only one feature needs), the
// checks of dist/check-package.sh, and the packaged program's --version.

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What one tool run leaves behind. The output holds standard output and standard error merged, so
// a failed check can print the tool's own error text.
struct Run
{
    // Stays -1 when the program did not start, crashed or ran out of time; only a normal exit
    // replaces it.
    int exitCode = -1;
    QString out;
};

Run runTool(const QString &program, const QStringList &args, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Run run;
    // The limit is 120000 ms, two minutes. The wait also returns false when the program could not
    // be started, so that case too ends as "did not finish" with exit code -1.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        process.waitForFinished();
        run.out = QStringLiteral("did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAll());
    return run;
}

// The package names of a Depends or Recommends field, alternatives included.
QStringList packageNames(const QString &field)
{
    QStringList names;
    // Commas separate the entries and bars the alternatives, and the name ends at the first space:
    // "a (>= 1), b | c" gives a, b and c.
    for (const QString &part : field.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace

// The package is built once, in initTestCase, which QTest runs before the other slots; they all
// read that one file.
class PackageTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dependsOnceEach();
    void recommendsWhatOneFeatureNeeds();
    void checkedAsMakePackageChecks();
    void packagedVersionSaysSo();

private:
    // Gives the value of one control field, or an empty string when dpkg-deb fails.
    QString field(const QString &name);

    // Holds the package and its unpacked copy, and deletes both when the test object goes.
    QTemporaryDir out;
    QString deb;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

void PackageTest::initTestCase()
{
    // A skip in initTestCase skips every test of the class, so a machine without these tools
    // reports no failure.
    for (const char *tool : { "dpkg-deb", "dpkg-shlibdeps", "fakeroot" }) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (dpkg-dev, fakeroot)").arg(QLatin1String(tool))));
    }
    QVERIFY(out.isValid());
    // A scratch package: the example deployment settings are fine here.
    environment.insert(QStringLiteral("FLUX_EXAMPLE_DEPLOYMENT"), QStringLiteral("1"));
    const Run built = runTool(QStringLiteral(FLUX_CPACK_COMMAND),
        { QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(), QStringLiteral("--config"),
            QStringLiteral(FLUX_BINARY_DIR "/CPackConfig.cmake") },
        environment);
    QVERIFY2(built.exitCode == 0, qPrintable(built.out));
    const QStringList debs = QDir(out.path()).entryList({ QStringLiteral("fluxmender_*.deb") }, QDir::Files);
    // Checked before first() is called, which must not be used on an empty list. A second match
    // would leave open which package is tested.
    QCOMPARE(debs.size(), 1);
    deb = QDir(out.path()).filePath(debs.first());
}

QString PackageTest::field(const QString &name)
{
    const Run shown = runTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-f"), deb, name }, environment);
    return shown.exitCode == 0 ? shown.out.trimmed() : QString();
}

void PackageTest::dependsOnceEach()
{
    const QStringList depends = packageNames(field(QStringLiteral("Depends")));
    for (const char *library : { "libqt5core5a", "libqt5gui5", "libqt5widgets5", "libhidapi-hidraw0" })
        QVERIFY2(depends.contains(QLatin1String(library)), library);
    QStringList twice;
    for (const QString &name : depends) {
        // A name that occurs three times is still reported once.
        if (depends.count(name) > 1 && !twice.contains(name))
            twice << name;
    }
    QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QStringLiteral(", "))));
}

void PackageTest::recommendsWhatOneFeatureNeeds()
{
    const QStringList depends = packageNames(field(QStringLiteral("Depends")));
    const QStringList recommends = packageNames(field(QStringLiteral("Recommends")));
    // adb only for the factory reset, Qt's catalogues only for its own texts in Chinese.
    for (const char *optional : { "adb", "qttranslations5-l10n" }) {
        QVERIFY2(!depends.contains(QLatin1String(optional)), optional);
        QVERIFY2(recommends.contains(QLatin1String(optional)), optional);
    }
}

void PackageTest::checkedAsMakePackageChecks()
{
    const Run checked = runTool(QStringLiteral("bash"),
        { QStringLiteral(FLUX_SOURCE_DIR "/dist/check-package.sh"), out.path(), deb }, environment);
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.out));
    // The exit code alone is not enough: the script must also have printed its closing line.
    QVERIFY(checked.out.contains(QStringLiteral("check-package: OK")));
}

void PackageTest::packagedVersionSaysSo()
{
    // The packaged program, unpacked, answers --version without a display.
    const QString root = QDir(out.path()).filePath(QStringLiteral("root"));
    // Extracting with -x installs nothing, so neither root rights nor the system's package
    // database are involved.
    const Run unpacked = runTool(QStringLiteral("dpkg-deb"), { QStringLiteral("-x"), deb, root }, environment);
    QCOMPARE(unpacked.exitCode, 0);
    QProcessEnvironment bare = environment;
    // Qt has no platform plugin of this name, so a program that set up its GUI before answering
    // would abort here.
    bare.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    const Run version = runTool(root + QStringLiteral("/usr/bin/fluxmender"), { QStringLiteral("--version") }, bare);
    QCOMPARE(version.exitCode, 0);
    const QString packageVersion = field(QStringLiteral("Version"));
    QCOMPARE(version.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("fluxmender ") + packageVersion);
    // Both sides must agree: the notice appears for an "~example" version and is absent for any
    // other.
    QCOMPARE(
        version.out.contains(QStringLiteral("not for deployment")), packageVersion.endsWith(QLatin1String("~example")));
}

QTEST_GUILESS_MAIN(PackageTest)
#include "tst_debianpackage.moc"
