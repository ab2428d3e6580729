// The README's "Try the command line without a dongle" block, run as a
// newcomer pastes it: from a folder where build/ is this build tree and
// demo/ the sources' demo folder. Its make line is read with make -n (the
// targets it builds are this test's dependencies).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString source = QStringLiteral(FLUX_SOURCE_DIR);

// The lines of the first ```sh block after `heading`, or none.
QStringList shellBlock(const QString &heading)
{
    QFile readme(source + QStringLiteral("/README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    QStringList block;
    bool underHeading = false;
    bool inBlock = false;
    for (const QString &line : lines) {
        if (!underHeading) {
            underHeading = line == heading;
            continue;
        }
        if (!inBlock) {
            if (line.startsWith(QLatin1String("## ")))
                return {};
            inBlock = line == QLatin1String("```sh");
            continue;
        }
        if (line == QLatin1String("```"))
            return block;
        block << line;
    }
    return {};
}

} // namespace

class ReadmeTest : public QObject
{
    Q_OBJECT
private slots:
    void commandLineWithoutADongle();
};

void ReadmeTest::commandLineWithoutADongle()
{
    const QStringList block = shellBlock(QStringLiteral("## Try the command line without a dongle"));
    QVERIFY2(block.size() > 3, "no shell block under the heading");

    QStringList script { QStringLiteral("set -euo pipefail") };
    for (const QString &line : block) {
        if (line.startsWith(QLatin1String("make "))) {
            if (QStandardPaths::findExecutable(QStringLiteral("make")).isEmpty())
                QSKIP("make is not installed (build-essential)");
            // The target exists and builds what the lines below run.
            QProcess make;
            make.setWorkingDirectory(source);
            make.start(
                QStringLiteral("make"), QStringList { QStringLiteral("-n") } + line.mid(5).split(QLatin1Char(' ')));
            QVERIFY(make.waitForFinished(60000));
            QVERIFY2(make.exitCode() == 0, qPrintable(line));
            continue;
        }
        script << line;
    }

    QTemporaryDir newcomer;
    QVERIFY(newcomer.isValid());
    QVERIFY(QFile::link(QStringLiteral(FLUX_BINARY_DIR), newcomer.filePath(QStringLiteral("build"))));
    QVERIFY(QFile::link(source + QStringLiteral("/demo"), newcomer.filePath(QStringLiteral("demo"))));
    QProcess shell;
    shell.setWorkingDirectory(newcomer.path());
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("bash"), { QStringLiteral("-c"), script.join(QLatin1Char('\n')) });
    QVERIFY(shell.waitForFinished(150000));
    const QString out = QString::fromLocal8Bit(shell.readAll());
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0, qPrintable(out));
    // What a newcomer is told to expect.
    for (const char *seen : { "firmware V1.0.0", "\"firmwareVersion\":\"V1.0.0\"", "runs firmware V1.1.0",
             "ssid:FluxCast-Demo", "Saved the dongle's log", "Reset userdata result:" })
        QVERIFY2(out.contains(QLatin1String(seen)), qPrintable(QStringLiteral("%1 not in:\n%2").arg(seen, out)));
}

QTEST_GUILESS_MAIN(ReadmeTest)
#include "tst_readme.moc"
