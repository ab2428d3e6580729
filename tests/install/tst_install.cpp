/*
 * Runs CMake's install step once into a scratch directory and judges the result: which files are
 * there, their modes, and what the desktop entry, AppStream data, manual page and udev rules say.
 * initTestCase does the install and also parses the installed udev rules into a list, which the
 * later udev tests only read. The expected files are worked out from the source tree in one place
 * and compared both ways, so a missing file and a surplus one both fail. Three checks leave that
 * tree alone: two run CMake again with other settings, and one reads the CPack configuration.
 * Device ids are swept exhaustively, the udev rules against a table kept here and the AppStream
 * globs against the program's own identity list.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "DongleIdentity.h"

#include <cstdio>
#include <fnmatch.h>

namespace {

// One vendor id with a range of product ids, both ends included.
struct Identity
{
    unsigned vendor;
    unsigned lowest;
    unsigned highest;
};

// Every product the tool's device selection can open (exact identities lie
// inside these ranges).
const Identity dongleIdentities[] = {
    { 0x2207, 0xE606, 0xE7FF },
    { 0x04A5, 0xA800, 0xA804 },
    { 0x04E1, 0x0007, 0x0008 },
};

// The expected answer for the udev sweep. Both ends count: 2207:E7FF is a dongle, 2207:E800 is
// not.
bool isDongle(unsigned vendor, unsigned product)
{
    for (const Identity &id : dongleIdentities) {
        if (id.vendor == vendor && product >= id.lowest && product <= id.highest)
            return true;
    }
    return false;
}

// The padding matters because ids are compared as text: 7 must become "0007", since a bare "7"
// would not match a four-digit pattern.
QString hex4(unsigned value)
{
    // sysfs spells the ids as four lower-case hex digits
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// One line of the udev rule: its match and assignment keys.
struct UdevRule
{
    // The key keeps its braces, as in ATTRS{idVendor}. QMap sorts its keys, which udevRuleShape
    // relies on when it compares the whole key list.
    QMap<QString, QString> matches; // key == value
    QMap<QString, QString> adds; // key += value
    QMap<QString, QString> assigns; // key = value
};

// udev compares a match value as fnmatch patterns separated by '|'.
bool udevPatternMatches(const QString &pattern, const QString &value)
{
    const QStringList alternatives = pattern.split(QLatin1Char('|'));
    for (const QString &alt : alternatives) {
        // fnmatch returns 0 for a match. With the pattern "0007|0008", the value "0008" fails the
        // first alternative and matches the second.
        if (fnmatch(alt.toLatin1().constData(), value.toLatin1().constData(), 0) == 0)
            return true;
    }
    return false;
}

// Runs a program to its end and returns both output streams as one text. The exit code is written
// on every path, so the pointer must not be null; -1 means a crash, a failed start or a timeout.
QString runTool(const QString &program, const QStringList &args, int *exitCode,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // The limit is 60000 ms, one minute. A program that could not be started makes this false as
    // well.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Lets the killed process end before the QProcess is destroyed.
        process.waitForFinished();
        *exitCode = -1;
        return QStringLiteral("did not finish");
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

} // namespace

// Installs the build tree into a temporary prefix and checks what lands there.
class InstallTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void configureWarnsOfExampleSettings_data();
    void configureWarnsOfExampleSettings();
    void exampleSettingsRefused();
    void examplePackageIsMarked();
    void installedFile_data();
    void installedFile();
    void nothingElseInstalled();
    void programsLoadRealHidapi();
    void desktopEntry();
    void metainfo();
    void modaliasesCoverTheIdentities();
    void manualPage();
    void udevRuleShape();
    void udevRuleMatches_data();
    void udevRuleMatches();
    void udevRuleMatchesOnlyTheDongle();

private:
    // Turns a path relative to the install prefix into an absolute one.
    QString path(const QString &relative) const { return prefix.path() + QLatin1Char('/') + relative; }
    // The single list of what an install must contain, used by installedFile for presence and mode
    // and by nothingElseInstalled for surplus.
    QMap<QString, QFileDevice::Permissions> expectedFiles() const;
    QString readText(const QString &relative) const;

    // The scratch install tree, deleted with the test object.
    QTemporaryDir prefix;
    // One entry for each rule line of the installed file, in file order; filled by initTestCase
    // and not changed afterwards.
    QList<UdevRule> rules;
};

// Mode 0755 in Qt's flags.
const QFileDevice::Permissions executableMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
// Mode 0644 in Qt's flags.
const QFileDevice::Permissions dataMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

void InstallTest::initTestCase()
{
    QVERIFY(prefix.isValid());
    int exitCode = 0;
    // A scratch install: the example deployment settings are fine here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FLUX_EXAMPLE_DEPLOYMENT"), QStringLiteral("1"));
    const QString output = runTool(QStringLiteral(FLUX_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(FLUX_BINARY_DIR), QStringLiteral("--prefix"), prefix.path() },
        &exitCode, environment);
    // The tool's output goes into the failure message, since every later test depends on this
    // install.
    QVERIFY2(exitCode == 0, qPrintable(output));

    const QString text = readText(QStringLiteral("lib/udev/rules.d/70-fluxmender.rules"));
    // Captures the key with its optional braces, the operator and the quoted value:
    // ATTRS{idVendor}=="2207" gives ATTRS{idVendor}, == and 2207. The anchors make the whole part
    // fit, so trailing text is an error and not silently dropped.
    const QRegularExpression key(
        QStringLiteral(R"(^\s*([A-Za-z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|:=|=)\s*\"([^\"]*)\"\s*$)"));
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        UdevRule rule;
        // The split knows nothing of quotes, so a value with a comma in it would be cut in two and
        // fail as unreadable below.
        for (const QString &part : line.split(QLatin1Char(','))) {
            const QRegularExpressionMatch m = key.match(part);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("unreadable key in: ") + line));
            const QString op = m.captured(2);
            // Every operator other than == and += picks the assignments here; the check that
            // follows rejects != and := before anything is stored.
            auto &target = op == QLatin1String("==") ? rule.matches
                : op == QLatin1String("+=")          ? rule.adds
                                                     : rule.assigns;
            QVERIFY2(op == QLatin1String("==") || op == QLatin1String("+=") || op == QLatin1String("="),
                qPrintable(QStringLiteral("unexpected operator in: ") + line));
            target.insert(m.captured(1), m.captured(3));
        }
        rules.append(rule);
    }
    // Without this, the loops over the rules would have nothing to check.
    QVERIFY(!rules.isEmpty());
}

// Configure says loudly when the reset would carry the example settings, and
// says nothing of them for a deployment's own file. The check runs as a
// script here, as configure includes it.
void InstallTest::configureWarnsOfExampleSettings_data()
{
    // The same check runs for both rows; the column says whether the warning must appear or must
    // be absent.
    QTest::addColumn<bool>("example");
    QTest::newRow("the example settings") << true;
    QTest::newRow("a deployment's own settings") << false;
}

void InstallTest::configureWarnsOfExampleSettings()
{
    QFETCH(bool, example);
    const QString source = QStringLiteral(FLUX_SOURCE_DIR);
    QString settings = source + QStringLiteral("/res/reset/deployment.example.ini");
    QTemporaryDir own;
    QVERIFY(own.isValid());
    if (!example) {
        QFile exampleFile(settings);
        QVERIFY(exampleFile.open(QIODevice::ReadOnly));
        settings = own.filePath(QStringLiteral("deployment.ini"));
        // This file object ends with the block, which closes and flushes it before CMake reads the
        // settings.
        QFile ownFile(settings);
        QVERIFY(ownFile.open(QIODevice::WriteOnly));
        // Puts "Site-" in front of each network name and leaves all other bytes as they are, so
        // the two rows differ in nothing but those names.
        ownFile.write(exampleFile.readAll().replace("ssid=", "ssid=Site-"));
    }
    int exitCode = 0;
    // With the install refusal allowed: install() is not for scripts.
    const QString output = runTool(QStringLiteral(FLUX_CMAKE_COMMAND),
        { QStringLiteral("-DPROJECT_SOURCE_DIR=") + source, QStringLiteral("-DFLUX_DEPLOYMENT_SETTINGS=") + settings,
            QStringLiteral("-DFLUX_EXAMPLE_DEPLOYMENT=ON"), QStringLiteral("-P"),
            source + QStringLiteral("/cmake/DeploymentCheck.cmake") },
        &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    // CMake wraps a warning's text where its length puts the line ends.
    const QString flat = output.simplified();
    // Compared with the flag and not just required, so a warning about a deployment's own settings
    // fails too.
    QCOMPARE(flat.contains(QStringLiteral("EXAMPLE deployment settings")), example);
    if (example)
        QVERIFY2(flat.contains(QStringLiteral("placeholder network name, pairing password and passphrase")),
            qPrintable(output));
}

void InstallTest::exampleSettingsRefused()
{
#if FLUX_INSTALL_REFUSES_EXAMPLE
    // A prefix of its own, because the shared one already holds the files installed by
    // initTestCase.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable may be set in the shell that runs the tests, and it would then allow the very
    // install that must be refused here.
    environment.remove(QStringLiteral("FLUX_EXAMPLE_DEPLOYMENT"));
    int exitCode = 0;
    const QString output = runTool(QStringLiteral(FLUX_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(FLUX_BINARY_DIR), QStringLiteral("--prefix"), other.path() },
        &exitCode, environment);
    QVERIFY2(exitCode != 0, qPrintable(output));
    // Shows that the install stopped for the expected reason and not through some other error.
    QVERIFY2(output.contains(QStringLiteral("not for deployment")), qPrintable(output));
    // Refused before anything was put in place.
    QCOMPARE(QDir(other.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
#else
    // The refusal is fixed when the build is configured, so in such a build there is nothing to
    // provoke.
    QSKIP("this build has its own deployment settings, or was configured to install the example ones");
#endif
}

// A package made with the example settings says so in its version and its
// one-line description; one made with real settings does not.
void InstallTest::examplePackageIsMarked()
{
    // The package's version and summary can be read from this file, so no package has to be built
    // for this test.
    QFile config(QStringLiteral(FLUX_BINARY_DIR "/CPackConfig.cmake"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(config.readAll());
    // Returns the quoted value of a set() line: set(NAME "text") gives text. The name must be
    // followed by a space and a quote, so a longer variable name that starts the same is not
    // taken. A variable that is not found gives an empty string, which the checks below catch.
    const auto value = [&text](const QString &name) {
        const QRegularExpression line(QStringLiteral("set\\(%1 \"([^\"]*)\"\\)").arg(name));
        return line.match(text).captured(1);
    };
    const QString version = value(QStringLiteral("CPACK_PACKAGE_VERSION"));
    const QString summary = value(QStringLiteral("CPACK_PACKAGE_DESCRIPTION_SUMMARY"));
    QVERIFY(!version.isEmpty());
    QVERIFY(!summary.isEmpty());
#if FLUX_USES_EXAMPLE
    const bool example = true;
#else
    const bool example = false;
#endif
    // Works in both directions: the mark must be there for the example settings and must be absent
    // otherwise.
    QCOMPARE(version.endsWith(QLatin1String("~example")), example);
    QCOMPARE(summary.contains(QLatin1String("NOT FOR DEPLOYMENT")), example);
    // Debian's synopsis line, with the package name before it, stays short.
    QVERIFY2(summary.size() < 80, qPrintable(summary));
}

QMap<QString, QFileDevice::Permissions> InstallTest::expectedFiles() const
{
    // Paths are relative to the prefix. A file newly added to the install belongs here, or
    // nothingElseInstalled fails.
    QMap<QString, QFileDevice::Permissions> files {
        { QStringLiteral("bin/fluxmender"), executableMode },
        { QStringLiteral("lib/udev/rules.d/70-fluxmender.rules"), dataMode },
        { QStringLiteral("share/applications/org.fluxmender.Fluxmender.desktop"), dataMode },
        { QStringLiteral("share/metainfo/org.fluxmender.Fluxmender.metainfo.xml"), dataMode },
        { QStringLiteral("share/doc/fluxmender/copyright"), dataMode },
        { QStringLiteral("share/doc/fluxmender/changelog.gz"), dataMode },
    };
    // The command-line companion is installed beside the window's executable.
    if (QFileInfo::exists(QStringLiteral(FLUX_SOURCE_DIR "/cli/CMakeLists.txt")))
        files.insert(QStringLiteral("bin/fluxmender-cli"), executableMode);
    // Each manual page, compressed.
    const QDir pages(QStringLiteral(FLUX_SOURCE_DIR "/dist/linux"));
    // Both plain pages and templates count; page is a copy, so it can be changed in the loop.
    for (QString page : pages.entryList({ QStringLiteral("*.1"), QStringLiteral("*.1.in") }, QDir::Files)) {
        // A template loses its ending first: fluxmender.1.in is expected as
        // share/man/man1/fluxmender.1.gz.
        page.remove(QRegularExpression(QStringLiteral("\\.in$")));
        files.insert(QStringLiteral("share/man/man1/") + page + QStringLiteral(".gz"), dataMode);
    }
    const QDir icons(QStringLiteral(FLUX_SOURCE_DIR "/dist/linux/icons"));
    // Only files with this exact name count, and their place below the icons directory is kept:
    // a/b/fluxmender.png is expected as share/icons/a/b/fluxmender.png.
    QDirIterator it(icons.path(), { QStringLiteral("fluxmender.png") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(QStringLiteral("share/icons/") + icons.relativeFilePath(it.next()), dataMode);
    return files;
}

// A file that cannot be opened reads as empty text, so the callers' checks for required content
// fail instead of needing an error path.
QString InstallTest::readText(const QString &relative) const
{
    QFile file(path(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void InstallTest::installedFile_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("mode");
    // Each expected file becomes a test row named after its path, so a failure shows at once which
    // file is wrong. The mode travels as a plain int, which QTest can store and print.
    const auto files = expectedFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key() << int(it.value());
}

void InstallTest::installedFile()
{
    QFETCH(QString, relative);
    QFETCH(int, mode);
    const QFileInfo info(path(relative));
    QVERIFY2(info.isFile(), qPrintable(relative + QStringLiteral(" is not installed")));
    // An empty file in the right place is a failure too.
    QVERIFY(info.size() > 0);
    // Only the permission bits that describe the file's mode, not Qt's "user" copies.
    const QFileDevice::Permissions bits = info.permissions()
        & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther);
    QCOMPARE(int(bits), mode);
}

void InstallTest::nothingElseInstalled()
{
    // Test programs, the demo and helper tools must stay out of the installed tree.
    QSet<QString> installed;
    // Hidden and System make dot files and special files count as well. Directories are not
    // listed, so an empty one goes unnoticed.
    QDirIterator it(prefix.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        installed.insert(QDir(prefix.path()).relativeFilePath(it.next()));
    const auto expected = expectedFiles();
    const QSet<QString> wanted(expected.keyBegin(), expected.keyEnd());
    // Only the surplus is looked at here; missing files are reported by installedFile. Sorting
    // gives a stable message, as a QSet has no fixed order.
    QStringList extra = (installed - wanted).values();
    extra.sort();
    QVERIFY2(extra.isEmpty(), qPrintable(QStringLiteral("unexpected: ") + extra.join(QLatin1Char(' '))));
}

void InstallTest::programsLoadRealHidapi()
{
    // The installed programs reach the dongle through the system's hidapi, not
    // through the simulated bus the tests and the demo link.
    const QString objdump = QStandardPaths::findExecutable(QStringLiteral("objdump"));
    if (objdump.isEmpty())
        QSKIP("objdump not installed");
    const QStringList programs = QDir(path(QStringLiteral("bin"))).entryList(QDir::Files);
    // Keeps the loop below from passing over an empty directory without checking anything.
    QVERIFY(programs.contains(QStringLiteral("fluxmender")));
    // Takes the programs from the directory, so the command-line companion is covered when it is
    // installed.
    for (const QString &program : programs) {
        int exitCode = 0;
        const QString headers
            = runTool(objdump, { QStringLiteral("-p"), path(QStringLiteral("bin/") + program) }, &exitCode);
        QCOMPARE(exitCode, 0);
        // The pattern runs to the line end, so the library name must match in full, including its
        // version suffix.
        QVERIFY2(headers.contains(QRegularExpression(QStringLiteral("NEEDED +libhidapi-hidraw\\.so\\.0\\n"))),
            qPrintable(program));
    }
}

void InstallTest::desktopEntry()
{
    const QString relative = QStringLiteral("share/applications/org.fluxmender.Fluxmender.desktop");
    // The checks below compare whole lines, so an entry with extra text after its value does not
    // count.
    const QStringList lines = readText(relative).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("Exec=fluxmender")));
    QVERIFY(lines.contains(QStringLiteral("Icon=fluxmender")));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(lines.contains(QStringLiteral("Terminal=false")));
    // Without a Categories line this is an empty string, and the next check fails.
    const QString categories = lines.filter(QRegularExpression(QStringLiteral("^Categories="))).value(0);
    // Splitting at = and ; compares whole words: "Categories=Qt;Utility;" contains Utility, but a
    // category that merely includes that word would not do.
    QVERIFY(categories.split(QRegularExpression(QStringLiteral("[=;]"))).contains(QStringLiteral("Utility")));

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The skip comes after the checks that need no tool, so those run on every machine.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate not installed");
    int exitCode = 0;
    const QString output = runTool(validator, { path(relative) }, &exitCode);
    // Silence is required as well as exit code 0, so a message that leaves the exit code alone
    // still fails.
    QVERIFY2(exitCode == 0 && output.trimmed().isEmpty(), qPrintable(output));
}

void InstallTest::metainfo()
{
    const QString relative = QStringLiteral("share/metainfo/org.fluxmender.Fluxmender.metainfo.xml");
    const QString text = readText(relative);
    QVERIFY(text.contains(QStringLiteral("<id>org.fluxmender.Fluxmender</id>")));
    // The desktop file's id is the AppStream id.
    QVERIFY(text.contains(
        QStringLiteral("<launchable type=\"desktop-id\">org.fluxmender.Fluxmender.desktop</launchable>")));
    // The id named in the metadata must belong to a desktop file that this install really puts in
    // place.
    QVERIFY(QFileInfo::exists(path(QStringLiteral("share/applications/org.fluxmender.Fluxmender.desktop"))));
    // The closing quote is part of the text searched for, so 1.2 is not satisfied by a release
    // 1.20.
    QVERIFY(text.contains(QStringLiteral("<release version=\"" FLUX_VERSION "\"")));
    QVERIFY(text.contains(QStringLiteral("<modalias>usb:v2207p")));
    // The one outside address is where the README's picture is served.
    const QRegularExpression screenshot(QStringLiteral("<screenshot type=\"default\">\\s*<caption>[^<]+</caption>"
                                                       "\\s*<image>https://[^<]+\\.png</image>"));
    QVERIFY(screenshot.match(text).hasMatch());
    // Counts over the whole file, comments included, so a second address of any scheme fails.
    QCOMPARE(text.count(QStringLiteral("://")), 1);

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli not installed");
    int exitCode = 0;
    // With --no-net the validator does not try the addresses, so the result does not hang on a
    // network connection.
    const QString output = runTool(validator,
        { QStringLiteral("validate"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"), path(relative) },
        &exitCode);
    QVERIFY2(exitCode == 0, qPrintable(output));
    // Pedantic hints pass; errors, warnings and remarks do not. (The id's
    // capital letter is one such hint: the reverse-DNS id keeps the
    // application's name as it is spelt.)
    QVERIFY2(!output.contains(QRegularExpression(QStringLiteral("^[EWI]: "), QRegularExpression::MultilineOption)),
        qPrintable(output));
}

void InstallTest::modaliasesCoverTheIdentities()
{
    // Every product id of the dongle's vendors: a modalias glob takes it
    // exactly when one of the link's identities does.
    const QString text = readText(QStringLiteral("share/metainfo/org.fluxmender.Fluxmender.metainfo.xml"));
    // The globs are taken from the installed metadata and not from the source, so the test sees
    // what software centres would read.
    QList<QByteArray> globs;
    const QRegularExpression item(QStringLiteral("<modalias>([^<]+)</modalias>"));
    for (auto it = item.globalMatch(text); it.hasNext();)
        globs << it.next().captured(1).toLatin1();
    QVERIFY(!globs.isEmpty());
    QSet<unsigned short> vendors { 0x1234 }; // and one that is not the dongle's
    for (const DongleIdentity &identity : DongleIdentities)
        vendors.insert(identity.vendorId);
    for (unsigned short vendor : vendors) {
        // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and never end the
        // loop.
        for (int product = 0; product <= 0xFFFF; ++product) {
            bool wanted = false;
            for (const DongleIdentity &identity : DongleIdentities)
                wanted = wanted
                    || (identity.vendorId == vendor && product >= identity.productLow
                        && product <= identity.productHigh);
            // Spells the name the kernel would give such a device, with upper-case digits because
            // fnmatch minds the case. Vendor 0x04A5 and product 0xA800 give usb:v04A5pA800
            // followed by the fixed tail, which a glob has to cover with a wildcard.
            const QByteArray alias = QStringLiteral("usb:v%1p%2d0100dc00dsc00dp00ic03isc00ip00in00")
                                         .arg(QString::number(vendor, 16).rightJustified(4, QLatin1Char('0')).toUpper(),
                                             QString::number(product, 16).rightJustified(4, QLatin1Char('0')).toUpper())
                                         .toLatin1();
            bool matched = false;
            for (const QByteArray &glob : qAsConst(globs))
                matched = matched || fnmatch(glob.constData(), alias.constData(), 0) == 0;
            // The message is built only for a mismatch, which ends the test, so the many matching
            // ids cost no formatting.
            if (matched != wanted)
                QFAIL(qPrintable(QStringLiteral("%1 is %2matched").arg(QString(alias), matched ? "" : "not ")));
        }
    }
}

void InstallTest::manualPage()
{
    const QString gzip = QStandardPaths::findExecutable(QStringLiteral("gzip"));
    if (gzip.isEmpty())
        QSKIP("gzip not installed");
    int exitCode = 0;
    // With -dc the page is written to standard output and the installed file stays as it is.
    const QString page
        = runTool(gzip, { QStringLiteral("-dc"), path(QStringLiteral("share/man/man1/fluxmender.1.gz")) }, &exitCode);
    QCOMPARE(exitCode, 0);
    // The title line must come first in the page.
    QVERIFY(page.startsWith(QStringLiteral(".TH FLUXMENDER 1 ")));
    QVERIFY(page.contains(QStringLiteral("Fluxmender " FLUX_VERSION)));
    QVERIFY(page.contains(QStringLiteral(".SH FILES")));
}

void InstallTest::udevRuleShape()
{
    // Each line hands the seat's user one hidraw node; no mode or group for everyone.
    for (const UdevRule &rule : qAsConst(rules)) {
        QCOMPARE(rule.matches.value(QStringLiteral("SUBSYSTEM")), QStringLiteral("hidraw"));
        // The list is in sorted order and compared as a whole, so a rule with one key missing or
        // one too many fails.
        QCOMPARE(rule.matches.keys(),
            (QStringList {
                QStringLiteral("ATTRS{idProduct}"), QStringLiteral("ATTRS{idVendor}"), QStringLiteral("SUBSYSTEM") }));
        // The whole map is compared, so any further tag or += key fails.
        QCOMPARE(rule.adds, (QMap<QString, QString> { { QStringLiteral("TAG"), QStringLiteral("uaccess") } }));
        QVERIFY(rule.assigns.isEmpty());
    }
    QSet<QString> vendors;
    for (const UdevRule &rule : qAsConst(rules))
        vendors.insert(rule.matches.value(QStringLiteral("ATTRS{idVendor}")));
    // Each rule must name a single vendor: a value such as "2207|04a5" would stand in the set as a
    // string of its own and fail.
    QCOMPARE(vendors, (QSet<QString> { QStringLiteral("04a5"), QStringLiteral("2207"), QStringLiteral("04e1") }));
}

void InstallTest::udevRuleMatches_data()
{
    // The rows sit on the edges of the ranges: 2207:E606 is granted and E605 is not, E7FF is and
    // E800 is not. The last two keep a dongle's ids but change the subsystem, which must be enough
    // to refuse.
    QTest::addColumn<QString>("subsystem");
    QTest::addColumn<unsigned>("vendor");
    QTest::addColumn<unsigned>("product");
    QTest::addColumn<bool>("granted");
    const QString hidraw = QStringLiteral("hidraw");
    QTest::newRow("first exact identity") << hidraw << 0x04A5u << 0xA800u << true;
    QTest::newRow("second exact identity") << hidraw << 0x2207u << 0xE706u << true;
    QTest::newRow("lowest of the 2207 range") << hidraw << 0x2207u << 0xE606u << true;
    QTest::newRow("just below the 2207 range") << hidraw << 0x2207u << 0xE605u << false;
    QTest::newRow("highest of the 2207 range") << hidraw << 0x2207u << 0xE7FFu << true;
    QTest::newRow("just above the 2207 range") << hidraw << 0x2207u << 0xE800u << false;
    QTest::newRow("highest of the 04a5 range") << hidraw << 0x04A5u << 0xA804u << true;
    QTest::newRow("just above the 04a5 range") << hidraw << 0x04A5u << 0xA805u << false;
    QTest::newRow("both 04e1 products") << hidraw << 0x04E1u << 0x0008u << true;
    QTest::newRow("04e1 product 0009") << hidraw << 0x04E1u << 0x0009u << false;
    QTest::newRow("another vendor") << hidraw << 0x046Du << 0xA800u << false;
    QTest::newRow("the dongle's usb device node") << QStringLiteral("usb") << 0x2207u << 0xE706u << false;
    QTest::newRow("the dongle's input node") << QStringLiteral("input") << 0x04A5u << 0xA800u << false;
}

void InstallTest::udevRuleMatches()
{
    QFETCH(QString, subsystem);
    QFETCH(unsigned, vendor);
    QFETCH(unsigned, product);
    QFETCH(bool, granted);
    bool matched = false;
    for (const UdevRule &rule : qAsConst(rules)) {
        // All three keys must match within the same rule, and one such rule is enough. A key
        // absent from a rule gives an empty pattern, which matches none of these values.
        matched = matched
            || (udevPatternMatches(rule.matches.value(QStringLiteral("SUBSYSTEM")), subsystem)
                && udevPatternMatches(rule.matches.value(QStringLiteral("ATTRS{idVendor}")), hex4(vendor))
                && udevPatternMatches(rule.matches.value(QStringLiteral("ATTRS{idProduct}")), hex4(product)));
    }
    QCOMPARE(matched, granted);
}

void InstallTest::udevRuleMatchesOnlyTheDongle()
{
    // The sweep asks about 400,000 ids: each rule's patterns are split once
    // and the ids spelled into a fixed buffer, so that the loop allocates
    // nothing (under the sanitizers every allocation costs a stack walk).
    struct IdPatterns
    {
        // The alternatives of one rule's vendor and product values. A device fits when one entry
        // of each list matches.
        QList<QByteArray> vendor;
        QList<QByteArray> product;
    };
    // Splits as udevPatternMatches does, but once for each rule instead of once for each id.
    const auto alternatives = [](const QString &pattern) {
        QList<QByteArray> list;
        for (const QString &alt : pattern.split(QLatin1Char('|')))
            list.append(alt.toLatin1());
        return list;
    };
    const auto anyMatches = [](const QList<QByteArray> &patterns, const char *value) {
        for (const QByteArray &pattern : patterns) {
            if (fnmatch(pattern.constData(), value, 0) == 0)
                return true;
        }
        return false;
    };
    // The subsystem is left out because udevRuleShape already requires it to be hidraw in every
    // rule.
    QList<IdPatterns> compiled;
    for (const UdevRule &rule : qAsConst(rules)) {
        compiled.append({ alternatives(rule.matches.value(QStringLiteral("ATTRS{idVendor}"))),
            alternatives(rule.matches.value(QStringLiteral("ATTRS{idProduct}"))) });
    }

    // Every product id of the dongle's vendors, and a few other vendors.
    const unsigned vendors[] = { 0x04A5, 0x2207, 0x04E1, 0x0000, 0x046D, 0x22B8 };
    // Four digits and the closing zero need five bytes, so eight hold any 16-bit id.
    char vendorText[8];
    char productText[8];
    for (unsigned vendor : vendors) {
        // The same spelling as hex4 gives: 0x04A5 becomes "04a5".
        std::snprintf(vendorText, sizeof vendorText, "%04x", vendor);
        for (unsigned product = 0; product <= 0xFFFF; ++product) {
            std::snprintf(productText, sizeof productText, "%04x", product);
            bool matched = false;
            // The vendor is tried first, so for a foreign vendor the product patterns are not
            // looked at.
            for (const IdPatterns &rule : qAsConst(compiled))
                matched = matched || (anyMatches(rule.vendor, vendorText) && anyMatches(rule.product, productText));
            // Fails both for an id granted by mistake and for a dongle left out. A change to the
            // rules' ranges must therefore be made in dongleIdentities too.
            if (matched != isDongle(vendor, product))
                QFAIL(qPrintable(QStringLiteral("%1:%2 granted %3").arg(hex4(vendor), hex4(product)).arg(matched)));
        }
    }
}

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
