#include "CliOutput.h"

#include "OutsideText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr qint64 StepSpacingMs = 100; // at most ten progress lines a second
// The speed is taken over this much of the recent transfer: short enough to
// follow a link that slows down, long enough not to jump with every sample.
constexpr qint64 RateWindowMs = 3000;
// Before this much of a transfer has been seen, its speed says nothing yet.
constexpr qint64 RateFirstMs = 300;
// A terminal that says nothing of its width is taken as the classic one.
constexpr int DefaultColumns = 80;
// The bar is dropped to this width before the texts beside it are.
constexpr int NarrowestBar = 10;

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

// "512 B/s", "97.5 KiB/s", "1.2 MiB/s"; "-- KiB/s" while not known.
QString speedText(double bytesPerSecond)
{
    if (bytesPerSecond < 0)
        return QStringLiteral("-- KiB/s");
    if (bytesPerSecond < 1024)
        return QStringLiteral("%1 B/s").arg(qRound(bytesPerSecond));
    if (bytesPerSecond < 1024 * 1024)
        return QStringLiteral("%1 KiB/s").arg(bytesPerSecond / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MiB/s").arg(bytesPerSecond / (1024 * 1024), 0, 'f', 1);
}

// "0:07 left", "1:02:03 left"; "--:-- left" while not known.
QString timeLeftText(qint64 total, qint64 sent, double bytesPerSecond)
{
    if (sent >= total && total > 0)
        return QStringLiteral("0:00 left");
    if (bytesPerSecond <= 0)
        return QStringLiteral("--:-- left");
    const qint64 seconds = qint64(std::ceil(double(total - sent) / bytesPerSecond));
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(seconds / 60 % 60, seconds >= 3600 ? 2 : 1, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return seconds >= 3600 ? QStringLiteral("%1:%2 left").arg(seconds / 3600).arg(minutesAndSeconds)
                           : QStringLiteral("%1 left").arg(minutesAndSeconds);
}

} // namespace

int percentOf(qint64 total, qint64 sent)
{
    if (total <= 0)
        return 100;
    if (sent >= total)
        return 100;
    if (sent <= 0)
        return 0;
    return int(sent * 100 / total);
}

CliOutput *CliOutput::captureStandardOutput(const CliOutputMode &mode)
{
    std::fflush(stdout);
    FILE *out = nullptr;
    const int kept = ::dup(STDOUT_FILENO);
    if (kept >= 0) {
        ::fcntl(kept, F_SETFD, FD_CLOEXEC); // child processes (adb) must not write into it
        out = ::fdopen(kept, "w");
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (out && null >= 0) {
            ::dup2(null, STDOUT_FILENO);
        } else if (out) {
            std::fclose(out);
            out = nullptr;
        }
        if (null >= 0)
            ::close(null);
    }
    if (!out)
        out = stdout; // nothing could be set aside: share it
    CliTerminals terminals;
    terminals.standardOutput = ::isatty(::fileno(out)) == 1;
    terminals.standardError = ::isatty(STDERR_FILENO) == 1;
    return new CliOutput(out, stderr, mode, terminals);
}

CliOutput::CliOutput(FILE *outStream, FILE *errStream, const CliOutputMode &mode, CliTerminals streamTerminals)
    : out(outStream)
    , err(errStream)
    , outputMode(mode)
    , terminals(streamTerminals)
{
}

QString CliOutput::escapedText(const QString &text)
{
    return escapedLines(text);
}

namespace {

// Every text of a JSON value made well-formed Unicode (wellFormedText): a
// reader gets no lone surrogates, and a name's stray bytes read as \xNN.
QJsonValue wellFormed(const QJsonValue &value)
{
    if (value.isString())
        return wellFormedText(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(wellFormed(item));
        return array;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject made;
        for (auto it = object.begin(); it != object.end(); ++it)
            made.insert(wellFormedText(it.key()), wellFormed(it.value()));
        return made;
    }
    return value;
}

} // namespace

bool CliOutput::write(FILE *stream, const QString &text)
{
    if (stream == out && outFailed)
        return false;
    const QByteArray bytes = text.toUtf8();
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    const bool ok = written == size_t(bytes.size()) && std::fflush(stream) == 0;
    if (!ok && stream == out) {
        // A reader that went away (SIGPIPE is ignored): nothing more goes
        // there, and the command is told so through outputWorks().
        outFailed = true;
        std::clearerr(stream);
        if (onClosed)
            onClosed();
    }
    return ok;
}

void CliOutput::checkReader()
{
    if (outFailed)
        return;
    // A pipe's writing end reports POLLERR once nobody can read it any more.
    pollfd watched { ::fileno(out), POLLOUT, 0 };
    if (::poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0) {
        outFailed = true;
        if (onClosed)
            onClosed();
    }
}

void CliOutput::line(const QString &text)
{
    if (outputMode.json || outputMode.quiet)
        return;
    endProgress();
    write(out, escapedText(text) + QLatin1Char('\n'));
}

bool CliOutput::showsStatus() const
{
    // With --progress json, standard error is for the JSON lines.
    return !outputMode.json && !outputMode.quiet && !outputMode.progressJson;
}

void CliOutput::status(const QString &text)
{
    if (!showsStatus())
        return;
    endProgress();
    write(err, escapedText(text) + QLatin1Char('\n'));
}

int CliOutput::terminalColumns() const
{
    winsize size {};
    if (::ioctl(::fileno(err), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : DefaultColumns;
}

QString CliOutput::progressBar(qint64 total, qint64 sent, int width)
{
    const int percent = percentOf(total, sent);
    const int filled = width * percent / 100;
    return QStringLiteral("[%1%2] %3%  %4 of %5 MiB")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
        .arg(percent, 3)
        .arg(mebibytes(qBound<qint64>(0, sent, total > 0 ? total : sent)), mebibytes(total));
}

QString CliOutput::progressLine(qint64 total, qint64 sent, double bytesPerSecond, int columns)
{
    const qint64 shownSent = qBound<qint64>(0, sent, total > 0 ? total : sent);
    const QString percent = QStringLiteral("%1%").arg(percentOf(total, sent), 3);
    const QString amount = QStringLiteral("%1 of %2 MiB").arg(mebibytes(shownSent), mebibytes(total));
    const QString speed = speedText(bytesPerSecond);
    const QString left = timeLeftText(total, shownSent, bytesPerSecond);
    const int room = columns - 1; // the last column would wrap on some terminals
    // The texts beside the bar, dropped from the least telling while the bar
    // would be narrower than NarrowestBar.
    QStringList beside { percent, amount, speed, left };
    const auto barRoom = [&] { return room - 2 - int(beside.join(QStringLiteral("  ")).size()) - 1; };
    for (const int drop : { 1, 1, 1 }) {
        if (barRoom() >= NarrowestBar)
            break;
        beside.removeAt(drop);
    }
    const int width = qMax(1, barRoom());
    const int filled = width * percentOf(total, sent) / 100;
    const QString line = QStringLiteral("[%1%2] %3")
                             .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')),
                                 beside.join(QStringLiteral("  ")));
    return line.left(qMax(1, room));
}

double CliOutput::rate(qint64 sent)
{
    if (!progressClock.isValid()) {
        progressClock.start();
        rateSamples.clear();
    }
    const qint64 now = progressClock.elapsed();
    rateSamples.append({ now, sent });
    while (rateSamples.size() > 2 && now - rateSamples.at(1).first >= RateWindowMs)
        rateSamples.removeFirst();
    const QPair<qint64, qint64> &first = rateSamples.constFirst();
    const qint64 span = now - first.first;
    if (span < RateFirstMs || sent <= first.second)
        return -1;
    return double(sent - first.second) * 1000.0 / double(span);
}

void CliOutput::progress(qint64 total, qint64 sent)
{
    if (!showsStatus())
        return;
    if (terminals.standardError) {
        const QString bar = progressLine(total, sent, rate(sent), terminalColumns());
        if (bar == lastBar)
            return;
        lastBar = bar;
        barDrawn = true;
        write(err, QStringLiteral("\r\x1b[K") + bar);
        return;
    }
    const int percent = percentOf(total, sent);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    write(err, QStringLiteral("%1%\n").arg(percent));
}

void CliOutput::progressBlock(const QStringList &lines, const QStringList &settled)
{
    if (!showsStatus() || !terminals.standardError)
        return;
    QString text;
    if (blockLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(blockLines); // back to the block's first line
    for (const QString &line : settled + lines)
        text += QStringLiteral("\r\x1b[2K") + escapedText(line) + QLatin1Char('\n');
    if (!settled.isEmpty() || lines.size() < blockLines)
        text += QStringLiteral("\x1b[J"); // what an earlier, longer block left below
    blockLines = lines.size();
    write(err, text);
}

void CliOutput::endProgress()
{
    if (!barDrawn)
        return;
    barDrawn = false;
    progressClock.invalidate();
    write(err, QStringLiteral("\n"));
}

void CliOutput::progressStep(QJsonObject step, StepRate rate)
{
    if (!outputMode.progressJson)
        return;
    if (rate == StepRate::Often && lastStep.isValid() && lastStep.elapsed() < StepSpacingMs)
        return;
    lastStep.start();
    step.insert(QStringLiteral("command"), outputMode.command);
    const QJsonObject shown = wellFormed(step).toObject();
    write(err, QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void CliOutput::result(const QJsonObject &object)
{
    if (!outputMode.json)
        return;
    if (holding) {
        heldResult = object;
        held = true;
        return;
    }
    QJsonObject carried = object;
    if (!carried.contains(QStringLiteral("command")))
        carried.insert(QStringLiteral("command"), outputMode.command);
    carried = wellFormed(carried).toObject();
    write(out, QString::fromUtf8(QJsonDocument(carried).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void CliOutput::printHeldResult(const std::function<void(QJsonObject &)> &amend)
{
    holding = false;
    if (!held)
        return;
    held = false;
    amend(heldResult);
    result(heldResult);
}

void CliOutput::note(const QString &sentence)
{
    if (outputMode.json || outputMode.quiet || outputMode.progressJson)
        return;
    endProgress();
    write(err, QStringLiteral("fluxmender-cli: %1\n").arg(escapedLine(sentence)));
}

void CliOutput::warning(const QString &sentence)
{
    if (outputMode.quiet)
        return;
    endProgress();
    write(err, QStringLiteral("fluxmender-cli: %1\n").arg(escapedLine(sentence)));
}

void CliOutput::ask(const QString &question)
{
    endProgress();
    write(err, escapedText(question));
}

void CliOutput::error(const QString &sentence)
{
    endProgress();
    write(err, QStringLiteral("fluxmender-cli: %1\n").arg(escapedLine(sentence)));
}
