#include "CliOutput.h"

#include "OutsideText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 StepSpacingMs = 100; // at most ten progress lines a second

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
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
    const bool terminal = ::isatty(::fileno(out)) == 1;
    return new CliOutput(out, stderr, mode, terminal);
}

CliOutput::CliOutput(FILE *outStream, FILE *errStream, const CliOutputMode &mode, bool terminal)
    : out(outStream)
    , err(errStream)
    , outputMode(mode)
    , isTerminal(terminal)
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

void CliOutput::line(const QString &text)
{
    if (outputMode.json || outputMode.quiet)
        return;
    endProgress();
    write(out, escapedText(text) + QLatin1Char('\n'));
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

void CliOutput::progress(qint64 total, qint64 sent)
{
    if (outputMode.json || outputMode.quiet)
        return;
    if (isTerminal) {
        const QString bar = progressBar(total, sent, 40);
        if (bar == lastBar)
            return;
        lastBar = bar;
        barDrawn = true;
        write(out, QLatin1Char('\r') + bar);
        return;
    }
    const int percent = percentOf(total, sent);
    if (percent == lastPercent)
        return;
    lastPercent = percent;
    write(out, QStringLiteral("%1%\n").arg(percent));
}

void CliOutput::progressBlock(const QStringList &lines, const QStringList &settled)
{
    if (outputMode.json || outputMode.quiet || !isTerminal)
        return;
    QString text;
    if (blockLines > 0)
        text += QStringLiteral("\x1b[%1A").arg(blockLines); // back to the block's first line
    for (const QString &line : settled + lines)
        text += QStringLiteral("\r\x1b[2K") + escapedText(line) + QLatin1Char('\n');
    if (!settled.isEmpty() || lines.size() < blockLines)
        text += QStringLiteral("\x1b[J"); // what an earlier, longer block left below
    blockLines = lines.size();
    write(out, text);
}

void CliOutput::endProgress()
{
    if (!barDrawn)
        return;
    barDrawn = false;
    write(out, QStringLiteral("\n"));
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

void CliOutput::error(const QString &sentence)
{
    endProgress();
    write(err, QStringLiteral("fluxmender-cli: %1\n").arg(escapedLine(sentence)));
}
