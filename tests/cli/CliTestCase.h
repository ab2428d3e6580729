#pragma once

// What the fluxmender-cli tests share: the test build of the executable runs
// as a separate process against simulated dongles described by a scenario
// file, and against the fake adb for the factory reset, in folders of the
// test's own (made afresh for every test function).

#include "CliProcess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>

using Run = cliprocess::Result;

// How long one run of the CLI may take.
constexpr int RunMs = 60000;

// A dongle of the scenario: the first vendor's identity at path "sim-1",
// `fields` over the usual answers.
QJsonObject dongle(const QVariantMap &fields = {});

// A package: the 7z signature, then varied bytes.
QByteArray bytesOfSize(int size);

// A restart after an accepted upgrade, short enough for a quick test.
QJsonObject quickRestart(const char *version);

// The base of every fluxmender-cli test: QtTest runs its init() before each
// test function of the test derived from it.
class CliTestCase : public QObject
{
    Q_OBJECT

private slots:
    void init();

protected:
    // Writes the scenario and runs the CLI with it in the work folder.
    Run run(const QStringList &arguments, const QJsonArray &dongles = {},
        const QProcessEnvironment &extra = QProcessEnvironment());
    Run runIn(const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra);
    // False when the scenario could not be written or the program did not start.
    [[nodiscard]] bool startIn(
        QProcess *process, const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra);
    // Writes the scenario of `dongles`; the CLI's environment naming it and
    // the test's folders, with `extra` over it. None when it was not written.
    std::optional<QProcessEnvironment> environmentFor(
        const QJsonArray &dongles, const QProcessEnvironment &extra) const;
    QString path(const QString &name) const { return temp->filePath(name); }
    // `content` as the file `name` in the test's folder: its path, empty when not written.
    QString writePackage(const QByteArray &content, const QString &name = QStringLiteral("fw.7z"));
    QStringList commandsSent() const;
    static QJsonObject json(const Run &run);

    std::unique_ptr<QTemporaryDir> temp;
};
