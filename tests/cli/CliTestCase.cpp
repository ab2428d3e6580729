/*
 * Runs a program as a child process with its surroundings laid out in a temporary folder. init()
 * makes the folders, environmentFor() writes the dongles to scenario.json and builds the variables
 * that point at it, and runIn() and startIn() both start the program from that environment.
 * runIn() waits and hands back the whole result, while startIn() leaves the process to the caller.
 * Afterwards commandsSent() and json() read what the run left in the command log and on standard
 * output. init() has to come first, since the paths hang on temp.
 */
#include "CliTestCase.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

QJsonObject dongle(const QVariantMap &fields)
{
    QJsonObject object { { QStringLiteral("vendorId"), QStringLiteral("0x2207") },
        { QStringLiteral("productId"), QStringLiteral("0xE706") },
        { QStringLiteral("usagePage"), QStringLiteral("0xFF00") }, { QStringLiteral("usage"), 1 },
        { QStringLiteral("path"), QStringLiteral("sim-1") },
        { QStringLiteral("mac"), QStringLiteral("aa:bb:cc:dd:ee:ff") },
        { QStringLiteral("version"), QStringLiteral("V1.0.0") },
        { QStringLiteral("serialNumber"), QStringLiteral("ab12") },
        { QStringLiteral("mcuVersion"), QStringLiteral("mcu-7") } };
    // insert() replaces a key that is already there and adds one that is not, so a test names just
    // what differs: a `usage` of 2 changes one answer and leaves the other eight.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return object;
}

QByteArray bytesOfSize(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    // Six bytes replace six, so the length stays `size` as long as that is at least 6; the first
    // byte left of the pattern is 6 * 7 + 3 = 45.
    return bytes.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
}

QJsonObject quickRestart(const char *version)
{
    return { { "goneAfterMs", 100 }, { "backAfterMs", 1200 }, { "version", version } };
}

void CliTestCase::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("work")));
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("data")));
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("adb-root/userdata/wifi")));
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("adb-root/userdata/screencast")));
}

Run CliTestCase::run(const QStringList &arguments, const QJsonArray &dongles, const QProcessEnvironment &extra)
{
    return runIn(QStringList { QStringLiteral(FLUX_CLI_SIM) } + arguments, dongles, extra);
}

std::optional<QProcessEnvironment> CliTestCase::environmentFor(
    const QJsonArray &dongles, const QProcessEnvironment &extra) const
{
    QJsonObject scenario { { QStringLiteral("commandLog"), path(QStringLiteral("commands.txt")) },
        { QStringLiteral("dongles"), dongles } };
    QFile file(path(QStringLiteral("scenario.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    file.write(QJsonDocument(scenario).toJson());
    // Closing writes out what QFile still buffers, before a child can open the file.
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLUX_SIM_SCENARIO"), file.fileName());
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("FAKE_ADB_ROOT"), path(QStringLiteral("adb-root")));
    env.insert(QStringLiteral("FAKE_ADB_LOG"), path(QStringLiteral("adb-calls.txt")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The English texts, whatever the language of the session the tests run
    // in; a test of another language says so in `extra`.
    for (const char *name : { "LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE" })
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Comes last, so that a test's value wins over the session's and the ones set above; a
    // variable can be replaced this way but not removed.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    return env;
}

bool CliTestCase::startIn(
    QProcess *process, const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra)
{
    const auto env = environmentFor(dongles, extra);
    return env && cliprocess::start(*process, program.first(), program.mid(1), *env, path(QStringLiteral("work")));
}

Run CliTestCase::runIn(const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra)
{
    const auto env = environmentFor(dongles, extra);
    // An unwritten scenario gives a default result without starting anything.
    if (!env)
        return {};
    return cliprocess::run(program.first(), program.mid(1), *env, path(QStringLiteral("work")), RunMs);
}

QString CliTestCase::writePackage(const QByteArray &content, const QString &name)
{
    return testfiles::placeFile(path(name), content);
}

QStringList CliTestCase::commandsSent() const
{
    QFile file(temp->filePath(QStringLiteral("commands.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QJsonObject CliTestCase::json(const Run &run)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    // A warning does not fail the test: the caller gets an empty object, and its comparisons have
    // to catch that.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not one JSON object on standard output: %s", run.out.constData());
    return document.object();
}
