/*
 * Runs one command as a small state machine. start() picks a run function, which either ends the
 * run itself or hands its request to the process-wide UpdateThread, sets the phase and starts it.
 * From then on the worker's signals and one timer move the phases on, and what a phase does not
 * expect is ignored. A run ends in succeed() or fail(), which enter Phase::Done, give the result
 * to CliOutput and emit finished(); whichever comes first wins. Requests and phase are set before
 * the worker starts, so that its first signal meets the right state.
 */
#include "CliRunner.h"

#include "CliOutput.h"
#include "DongleIdentity.h"
#include "HidDevice.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <hidapi.h>

#include <cmath>

namespace {

constexpr int RESULT_DONGLE_REFUSED = 523; // REPLY_RESULT_ERROR as a transfer result

// Like the window's, the worker lives until the process ends; held here so
// that it stays reachable after main() has returned.
UpdateThread *processWorker = nullptr;

// A second call returns the same object, with the requests and connections made on it earlier
// still in place.
UpdateThread *createWorker()
{
    if (!processWorker)
        processWorker = new UpdateThread;
    return processWorker;
}

QJsonArray linesArray(const QString &text)
{
    // Empty pieces are skipped: "a\n\nb\n" gives ["a", "b"], and an empty text gives an empty
    // array rather than one empty string.
    QJsonArray lines;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(line);
    return lines;
}

} // namespace

QString plainResetText(const QString &html)
{
    QString text = html;
    // Line breaks are turned first, because the general tag pattern below would swallow them too
    // and join the lines: "Done<br/>&lt;ok&gt;" ends as "Done" and "<ok>" on two lines.
    text.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption),
        QStringLiteral("\n"));
    // Tags go before the entities are decoded; otherwise an escaped "&lt;ok&gt;" in the text would
    // look like a tag and vanish.
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // Decoded last, so that nothing is decoded twice: "&amp;lt;" becomes "&lt;" and stays so,
    // where an earlier turn would make it "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    QStringList lines;
    // Runs after &nbsp; has become a space, so lines made only of those are dropped as well. The
    // result can be empty even when the input was not.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines.join(QLatin1Char('\n'));
}

QString transferFailureSentence(int errorCode)
{
    // The numbers inside the sentences are written out by hand, so a changed constant needs its
    // sentence changed too. A code without a case, such as 7, still shows up by number.
    switch (errorCode) {
    case RESULT_OPEN_FILE_FAILED:
        return QStringLiteral("The upgrade failed: the staged update files could not be opened (error 1).");
    case RESULT_WRITE_BEGIN_FAILED:
        return QStringLiteral("The upgrade failed: the dongle did not take the start of a file (error 2).");
    case RESULT_WRITE_DATA_FAILED:
        return QStringLiteral("The upgrade failed: sending the package to the dongle broke off (error 3).");
    case RESULT_WRITE_END_FAILED:
        return QStringLiteral("The upgrade failed: the dongle did not take the end of a file (error 4).");
    case 5:
        return QStringLiteral("The upgrade failed: the upgrade command could not be sent (error 5).");
    case 6:
        return QStringLiteral("The upgrade failed: the dongle did not answer the upgrade command (error 6).");
    case RESULT_DONGLE_REFUSED:
        return QStringLiteral("The upgrade failed: the dongle refused the package (error 523).");
    default:
        return QStringLiteral("The upgrade failed with error %1.").arg(errorCode);
    }
}

CliRunner::CliRunner(const CliOptions &options, CliOutput *output, QObject *parent)
    : QObject(parent)
    , options(options)
    , output(output)
{
    // One timeout for each armDeadline(); once it has fired, nothing more comes until it is armed
    // again.
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &CliRunner::onDeadline);
}

CliRunner::~CliRunner()
{
    // Takes back the handler that runGetLog() registers on this object; after other commands there
    // is none to remove.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// Some commands finish inside this call (list, or an output path that is refused), so finished()
// must be connected before it.
void CliRunner::start()
{
    const QString &command = options.command;
    if (command == QLatin1String("list"))
        runList();
    else if (command == QLatin1String("info"))
        runInfo();
    else if (command == QLatin1String("upgrade"))
        runUpgrade();
    else if (command == QLatin1String("get-log"))
        runGetLog();
    else if (command == QLatin1String("pair-info"))
        runPairInfo();
    else if (command == QLatin1String("reset"))
        runReset();
    else
        fail(EXIT_USAGE, QStringLiteral("Unknown command '%1'.").arg(command));
}

void CliRunner::interrupt()
{
    // Goes through fail(), so a JSON run still gets its object, and an interrupt after the end
    // changes nothing. The worker is not told.
    fail(EXIT_FAILED, QStringLiteral("The command was interrupted."));
}

QString CliRunner::waitText() const
{
    // Only exactly 1 takes the singular; 0.5 gives "0.5 seconds" and 2.5 gives "2.5 seconds".
    const double seconds = options.waitSeconds;
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QJsonObject CliRunner::resultObject(bool ok, int exitCode) const
{
    QJsonObject object;
    object.insert(QStringLiteral("command"), options.command);
    object.insert(QStringLiteral("ok"), ok);
    object.insert(QStringLiteral("exitCode"), exitCode);
    return object;
}

void CliRunner::succeed(QJsonObject result)
{
    if (phase == Phase::Done)
        return;
    // Set before anything is printed: a failed write calls the closed handler from inside the
    // output, and if that handler ends the run too, the check above turns it away.
    phase = Phase::Done;
    deadline.stop();
    code = EXIT_OK;
    const QJsonObject base = resultObject(true, EXIT_OK);
    // The common fields are laid over the command's own, so a result cannot replace "command",
    // "ok" or "exitCode".
    for (auto it = base.begin(); it != base.end(); ++it)
        result.insert(it.key(), it.value());
    output->result(result);
    emit finished(code);
}

void CliRunner::fail(int exitCode, const QString &sentence, QJsonObject extra)
{
    if (phase == Phase::Done)
        return;
    phase = Phase::Done;
    deadline.stop();
    code = exitCode;
    output->error(sentence);
    QJsonObject result = resultObject(false, exitCode);
    result.insert(QStringLiteral("error"), sentence);
    // Here the order is the reverse of succeed(): the extra fields go in last and would replace a
    // common one of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        result.insert(it.key(), it.value());
    output->result(result);
    emit finished(code);
}

// --- list ---------------------------------------------------------------

void CliRunner::runList()
{
    HidDevice::instance(); // initialises the HID library once, as the link does
    // Zero for vendor and product matches every HID device; dongleInterfaces() makes the choice.
    hid_device_info *enumeration = hid_enumerate(0, 0);
    const QList<DongleInterface> found = dongleInterfaces(enumeration);
    // The items in `found` are read after this, so they must not point into the freed list.
    hid_free_enumeration(enumeration);
    hid_exit();

    // Finding nothing is still a success, with an empty "interfaces" array and EXIT_OK.
    QJsonArray array;
    if (found.isEmpty())
        output->line(QStringLiteral("No dongle interface found."));
    for (const DongleInterface &item : found) {
        // Four hexadecimal digits padded with zeros: 1452 is shown as "05ac".
        const QString ids = QStringLiteral("%1:%2")
                                .arg(item.vendorId, 4, 16, QLatin1Char('0'))
                                .arg(item.productId, 4, 16, QLatin1Char('0'));
        const QString usage = QStringLiteral("%1:%2")
                                  .arg(item.usagePage, 4, 16, QLatin1Char('0'))
                                  .arg(item.usage, 4, 16, QLatin1Char('0'));
        output->line(
            QStringLiteral("%1  %2  usage %3  interface %4  identity %5 (%6)%7")
                .arg(item.path, ids, usage)
                .arg(item.interfaceNumber)
                .arg(item.identity)
                .arg(dongleIdentityRule(item.identity), item.selected ? QStringLiteral("  <- opened") : QString()));
        QJsonObject entry;
        entry.insert(QStringLiteral("path"), item.path);
        // JSON gets the ids as plain numbers, so the "05ac" of the text line is 1452 here.
        entry.insert(QStringLiteral("vendorId"), int(item.vendorId));
        entry.insert(QStringLiteral("productId"), int(item.productId));
        entry.insert(QStringLiteral("usagePage"), int(item.usagePage));
        entry.insert(QStringLiteral("usage"), int(item.usage));
        entry.insert(QStringLiteral("interfaceNumber"), item.interfaceNumber);
        entry.insert(QStringLiteral("serialNumber"), item.serialNumber);
        entry.insert(QStringLiteral("manufacturer"), item.manufacturer);
        entry.insert(QStringLiteral("product"), item.product);
        entry.insert(QStringLiteral("identity"), item.identity);
        entry.insert(QStringLiteral("rule"), dongleIdentityRule(item.identity));
        entry.insert(QStringLiteral("selected"), item.selected);
        array.append(entry);
    }
    QJsonObject result;
    result.insert(QStringLiteral("interfaces"), array);
    succeed(result);
}

// --- the worker -----------------------------------------------------------

void CliRunner::startWorker()
{
    connect(updateThread, &UpdateThread::statusChanged, this, &CliRunner::onStatus);
    connect(updateThread, &UpdateThread::updateDongleProcess, this, &CliRunner::onProgress);
    connect(updateThread, &UpdateThread::signalLogSaveStatus, this, &CliRunner::onLogSaved);
    // Started after the connections, so that no early signal is missed. Callers must have set
    // updateThread by then.
    updateThread->startThread();
}

void CliRunner::armDeadline()
{
    // The option is in seconds, the timer in milliseconds: 2.5 becomes 2500. Starting a running
    // timer begins the wait anew, so an upgrade has the full time once to find the dongle and once
    // more for its restart.
    deadline.start(int(std::lround(options.waitSeconds * 1000)));
}

void CliRunner::onDeadline()
{
    switch (phase) {
    // Returning for an open dongle leaves the timer stopped, so from then on the wait ends with
    // the announcement and not by time.
    case Phase::WaitDongle:
        // An open dongle is being queried; its announcement follows.
        if (updateThread->isConnected())
            return;
        fail(EXIT_NO_DONGLE, QStringLiteral("No dongle was found within %1.").arg(waitText()));
        return;
    // Both phases share the timer armed when the package was accepted: with 30 seconds, a dongle
    // that leaves after 10 has 20 left to return.
    case Phase::WaitGone:
    case Phase::WaitBack:
        // The connection counts only in WaitBack. In WaitGone an open dongle may simply not have
        // left yet, which says nothing about a return.
        if (phase == Phase::WaitBack && updateThread->isConnected())
            return;
        fail(EXIT_NO_DONGLE,
            QStringLiteral("The dongle accepted the package but did not restart and come back within %1.")
                .arg(waitText()));
        return;
    // Transfer and WaitResult have no time limit here: the timer is stopped when the dongle
    // connects, and reset never arms it.
    default:
        return;
    }
}

void CliRunner::onStatus(int status)
{
    switch (phase) {
    case Phase::WaitDongle:
        // Other statuses, a disconnection among them, do not end the search; only the deadline
        // does.
        if (status != STATUS_DONGLE_CONNECTED)
            return;
        deadline.stop();
        if (options.command == QLatin1String("info")) {
            reportInfo();
        } else if (options.command == QLatin1String("upgrade")) {
            // Read before the transfer, because reportUpgraded() asks the same getter again for
            // the version after the restart.
            previousVersion = updateThread->getFirmwareVersion();
            phase = Phase::Transfer;
            output->line(QStringLiteral("Sending %1 to the dongle (firmware %2).")
                             .arg(QFileInfo(packagePath).fileName(),
                                 previousVersion.isEmpty() ? QStringLiteral("unknown") : previousVersion));
        } else {
            // get-log and pair-info gave the worker their request before it started, so all that
            // is left is to wait for the answer.
            phase = Phase::WaitResult;
        }
        return;
    case Phase::Transfer:
        if (status == STATUS_UPDATE_FW_SUCCESS) {
            // Closes the bar's line first, so that the next message does not land on it.
            output->endProgress();
            output->line(QStringLiteral("The dongle accepted the package; waiting for it to restart."));
            phase = Phase::WaitGone;
            armDeadline();
        } else if (status == STATUS_UPDATE_FW_FAIL) {
            const int errorCode = updateThread->getErrorCode();
            QJsonObject extra;
            extra.insert(QStringLiteral("errorCode"), errorCode);
            fail(EXIT_FAILED, transferFailureSentence(errorCode), extra);
        }
        return;
    // The disconnection has to be seen before a connection counts, so that a connected status from
    // before the restart is not taken for the return.
    case Phase::WaitGone:
        if (status == STATUS_DONGLE_DISCONNECTED) {
            output->line(QStringLiteral("The dongle restarted; waiting for it to come back."));
            phase = Phase::WaitBack;
        }
        return;
    case Phase::WaitBack:
        if (status == STATUS_DONGLE_CONNECTED)
            reportUpgraded();
        return;
    case Phase::WaitResult:
        // A result status counts only for the command that asked for it. A disconnection fails
        // pair-info and get-log, but not reset, which works through adb and needs no HID link. The
        // answer for get-log arrives in onLogSaved() instead.
        if (status == STATUS_PAIR_INFO_RESULT && options.command == QLatin1String("pair-info"))
            reportPairInfo();
        else if (status == STATUS_RESET_USERDATA_RESULT && options.command == QLatin1String("reset"))
            reportReset();
        else if (status == STATUS_DONGLE_DISCONNECTED && options.command != QLatin1String("reset"))
            fail(EXIT_FAILED, QStringLiteral("The dongle was disconnected before it answered."));
        return;
    default:
        return;
    }
}

void CliRunner::onProgress(qint64 total, qint64 sent)
{
    if (phase != Phase::Transfer)
        return;
    // Kept for the "bytesSent" field of the final result.
    bytesTotal = total;
    output->progress(total, sent);
}

void CliRunner::onLogSaved(bool saved)
{
    // WaitDongle is accepted too, so an outcome that arrives before the connected status still
    // ends the run.
    if (phase == Phase::WaitResult || phase == Phase::WaitDongle)
        reportLog(saved);
}

// --- info -----------------------------------------------------------------

void CliRunner::runInfo()
{
    updateThread = createWorker();
    phase = Phase::WaitDongle;
    startWorker();
    armDeadline();
}

void CliRunner::reportInfo()
{
    const QString firmware = updateThread->getFirmwareVersion();
    const QString mcu = updateThread->getMcuVersion();
    const QString serial = updateThread->getSerialNumber();
    const QString mac = updateThread->getMacAddress();
    // One known value is enough for success; only a dongle that reports none of the four fails.
    if (firmware.isEmpty() && mcu.isEmpty() && serial.isEmpty() && mac.isEmpty()) {
        fail(EXIT_FAILED, QStringLiteral("The dongle was found but did not report its identity."));
        return;
    }
    // "unknown" is for the text lines only; the JSON object keeps an empty string for a missing
    // value.
    auto shown = [](const QString &text) { return text.isEmpty() ? QStringLiteral("unknown") : text; };
    output->line(QStringLiteral("Firmware version: %1").arg(shown(firmware)));
    output->line(QStringLiteral("MCU version:      %1").arg(shown(mcu)));
    output->line(QStringLiteral("Serial number:    %1").arg(shown(serial)));
    output->line(QStringLiteral("MAC address:      %1").arg(shown(mac)));
    QJsonObject result;
    result.insert(QStringLiteral("firmwareVersion"), firmware);
    result.insert(QStringLiteral("mcuVersion"), mcu);
    result.insert(QStringLiteral("serialNumber"), serial);
    result.insert(QStringLiteral("macAddress"), mac);
    succeed(result);
}

// --- upgrade --------------------------------------------------------------

void CliRunner::runUpgrade()
{
    packagePath = QFileInfo(options.package).absoluteFilePath();
    // Staging comes before the worker exists, so a package that is turned down ends the run before
    // anything is sent to the dongle.
    const StagingResult staged = Staging::stage(packagePath, updateFolder());
    if (!staged.ok()) {
        fail(EXIT_FAILED, staged.message);
        return;
    }

    updateThread = createWorker();
    updateThread->updateOTAState(STATUS_DONGLE_UPDATE_START);
    phase = Phase::WaitDongle;
    startWorker();
    armDeadline();
}

void CliRunner::reportUpgraded()
{
    // The version is not compared with the previous one, so installing the same firmware again
    // also counts as a success.
    const QString version = updateThread->getFirmwareVersion();
    output->line(QStringLiteral("The dongle is back and runs firmware %1.")
                     .arg(version.isEmpty() ? QStringLiteral("unknown") : version));
    QJsonObject result;
    result.insert(QStringLiteral("package"), packagePath);
    // The total from the last progress signal, as a double because JSON numbers are doubles; byte
    // counts stay exact up to 2^53.
    result.insert(QStringLiteral("bytesSent"), double(bytesTotal));
    result.insert(QStringLiteral("previousVersion"), previousVersion);
    result.insert(QStringLiteral("firmwareVersion"), version);
    succeed(result);
}

// --- get-log --------------------------------------------------------------

void CliRunner::runGetLog()
{
    if (!options.output.isEmpty()) {
        // The worker saves under the working folder, as the window does; for
        // another destination it saves into a scratch folder first, so that a
        // failed fetch leaves the destination as it was.
        outputPath = QFileInfo(options.output).absoluteFilePath();
        // outputPath is made absolute before setCurrent() below moves the working folder; a
        // relative "a.zip" would otherwise end up inside the scratch folder.
        const QFileInfo target(outputPath);
        // This and the next check come before the fetch, so that an unusable destination costs no
        // transfer.
        if (target.isDir()) {
            fail(EXIT_FAILED, QStringLiteral("The output '%1' is a folder, not a file.").arg(options.output));
            return;
        }
        if (!target.dir().exists()) {
            fail(EXIT_FAILED, QStringLiteral("The folder of the output '%1' does not exist.").arg(options.output));
            return;
        }
        // Qt replaces the XXXXXX with random characters and deletes the folder along with this
        // object, so it is a member and must outlive reportLog().
        logScratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fluxmender-cli-XXXXXX"));
        // The working folder changes for the whole process and is not set back here.
        if (!logScratch->isValid() || !QDir::setCurrent(logScratch->path())) {
            fail(EXIT_FAILED, QStringLiteral("No scratch folder could be made for the log."));
            return;
        }
    }
    // File URLs opened through QDesktopServices now go to showFolder(), which is found by its
    // name: renaming that slot means changing this string too.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "showFolder");
    updateThread = createWorker();
    updateThread->sendGetLog();
    phase = Phase::WaitDongle;
    startWorker();
    armDeadline();
}

// Empty so that a request to show the saved file's folder opens no file manager during a
// command-line run.
void CliRunner::showFolder(const QUrl &) { }

void CliRunner::reportLog(bool saved)
{
    if (!saved) {
        fail(EXIT_FAILED, QStringLiteral("The dongle's log could not be fetched and saved."));
        return;
    }
    // Relative to the current folder: the scratch folder when an output was named, the caller's
    // own folder otherwise. It has to match the place where the worker saves.
    const QString saveFile = QDir(QDir::currentPath()).filePath(QStringLiteral("log/log.zip"));
    QString path = saveFile;
    if (!outputPath.isEmpty()) {
        // QFile::rename() does not overwrite, so an existing file has to go first. This happens
        // only once the log has been saved, which keeps the old file through a failed fetch.
        if (QFile::exists(outputPath) && !QFile::remove(outputPath)) {
            fail(EXIT_FAILED, QStringLiteral("The log could not replace '%1'.").arg(options.output));
            return;
        }
        // The scratch folder may be on another file system than the destination; QFile::rename()
        // then copies the file and removes the source.
        if (!QFile::rename(saveFile, outputPath)) {
            fail(EXIT_FAILED, QStringLiteral("The log could not be saved as '%1'.").arg(options.output));
            return;
        }
        path = outputPath;
    }
    // Taken after the move, so it is the size of the file at the path reported.
    const qint64 size = QFileInfo(path).size();
    output->line(QStringLiteral("Saved the dongle's log to %1 (%2 bytes).").arg(path).arg(size));
    QJsonObject result;
    result.insert(QStringLiteral("path"), path);
    result.insert(QStringLiteral("bytes"), double(size));
    succeed(result);
}

// --- pair-info ------------------------------------------------------------

void CliRunner::runPairInfo()
{
    updateThread = createWorker();
    // The request is placed before the start, so it is already waiting when the dongle connects.
    updateThread->requestPairInfo();
    phase = Phase::WaitDongle;
    startWorker();
    armDeadline();
}

void CliRunner::reportPairInfo()
{
    const QString text = updateThread->getPairInfo();
    if (text.isEmpty()) {
        fail(EXIT_FAILED, QStringLiteral("The dongle returned no pairing information."));
        return;
    }
    QJsonObject settings;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Split at the first colon, so a value may hold more of them: "a:b:c" gives "a" with
        // "b:c". Spaces after the colon stay in the value, and a repeated name keeps its last
        // value.
        const int colon = line.indexOf(QLatin1Char(':'));
        // Leaves out lines without a colon (-1) and with an empty name (0); they still appear in
        // the text and in "lines".
        if (colon > 0)
            settings.insert(line.left(colon), line.mid(colon + 1));
        output->line(line);
    }
    QJsonObject result;
    result.insert(QStringLiteral("lines"), linesArray(text));
    result.insert(QStringLiteral("settings"), settings);
    succeed(result);
}

// --- reset ----------------------------------------------------------------

void CliRunner::runReset()
{
    updateThread = createWorker();
    // The reset runs through adb at the start of the loop's first pass, with
    // or without a dongle on the HID link, so there is nothing to wait for.
    updateThread->requestResetUserData();
    // Skips WaitDongle and arms no deadline, so the worker's result status is what ends this
    // command.
    phase = Phase::WaitResult;
    startWorker();
}

void CliRunner::reportReset()
{
    const QString html = updateThread->getResetResult();
    // Only an empty answer is a failure. One made of tags alone, such as "<br>", passes and gives
    // an empty "result" with no lines.
    if (html.isEmpty()) {
        fail(EXIT_FAILED, QStringLiteral("The factory reset failed: adb could not run or did not finish."));
        return;
    }
    const QString text = plainResetText(html);
    output->line(QStringLiteral("Reset userdata result:"));
    if (!text.isEmpty())
        output->line(text);
    QJsonObject result;
    result.insert(QStringLiteral("result"), text);
    result.insert(QStringLiteral("lines"), linesArray(text));
    succeed(result);
}
