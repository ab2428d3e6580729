#include "CliOutput.h"

#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

namespace {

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

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

CliOutput *CliOutput::captureStandardOutput(bool json)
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
    return new CliOutput(out, stderr, json, terminal);
}

CliOutput::CliOutput(FILE *out, FILE *err, bool json, bool terminal)
    : out(out)
    , err(err)
    , jsonMode(json)
    , isTerminal(terminal)
{
}

void CliOutput::write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void CliOutput::line(const QString &text)
{
    if (jsonMode)
        return;
    endProgress();
    write(out, text + QLatin1Char('\n'));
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
    if (jsonMode)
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

void CliOutput::endProgress()
{
    if (!barDrawn)
        return;
    barDrawn = false;
    write(out, QStringLiteral("\n"));
}

void CliOutput::result(const QJsonObject &object)
{
    if (!jsonMode)
        return;
    write(out, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
}

void CliOutput::error(const QString &sentence)
{
    endProgress();
    write(err, QStringLiteral("fluxmender-cli: %1\n").arg(sentence));
}
