#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdio>
#include <functional>

// How a run of fluxmender-cli prints.
struct CliOutputMode
{
    QString command; // carried by every JSON object
    bool json = false; // one JSON object on standard output at the end, no text
    bool quiet = false; // nothing but errors (and the JSON object when asked for)
    bool progressJson = false; // progress steps as JSON lines on standard error
};

// Which of the two streams are terminals.
struct CliTerminals
{
    bool standardOutput = false;
    bool standardError = false;
};

// Standard output and standard error of fluxmender-cli. Text mode prints
// results on standard output and the run's status and progress on standard
// error, so that `> file` keeps exactly the results; JSON mode prints exactly
// one JSON object on standard output at the end. Errors always go to standard
// error as one sentence. Text from outside (the dongle, adb, file names) is
// printed with its control characters escaped (OutsideText.h), so that it
// cannot act on the terminal; a field that goes into a line of ours is escaped
// with escapedLine() first, so that it cannot forge a line. Every JSON text is
// well-formed Unicode.
class CliOutput
{
public:
    // Keeps the process's standard output for this object alone and points
    // file descriptor 1 at /dev/null, so that nothing else the process prints
    // (the HID scan lines of the link, for one) can mix into it.
    static CliOutput *captureStandardOutput(const CliOutputMode &mode);

    CliOutput(FILE *outStream, FILE *errStream, const CliOutputMode &mode, CliTerminals terminals);
    CliOutput(const CliOutput &) = delete;
    CliOutput &operator=(const CliOutput &) = delete;

    const CliOutputMode &mode() const { return outputMode; }
    // Standard output is a terminal.
    bool terminal() const { return terminals.standardOutput; }
    // Standard error is a terminal: progress is drawn in place there.
    bool statusTerminal() const { return terminals.standardError; }
    // False once a write to standard output has failed (a closed pipe).
    bool outputWorks() const { return !outFailed; }
    // Called once, from the write that failed, when standard output stops
    // taking what is written.
    void setClosedHandler(std::function<void()> handler) { onClosed = std::move(handler); }
    // Looks whether the reader of standard output has gone (a pipe whose
    // other end was closed) and, if so, acts as a failed write does. Called on
    // a timer: the results come at the end, so a run would not otherwise
    // notice before then.
    void checkReader();

    // A line of the command's result for people, on standard output; nothing
    // in JSON or quiet mode.
    void line(const QString &text);
    // A line of the run's status (what it waits for, what it does), on
    // standard error; nothing in JSON, quiet or JSON-progress mode.
    void status(const QString &text);
    // Transfer progress for people, on standard error: on a terminal a bar
    // redrawn in place that fits its width, with the speed and the time left;
    // "NN%" lines otherwise; nothing in JSON, quiet or JSON-progress mode.
    void progress(qint64 total, qint64 sent);
    // On a terminal in text mode: a block of lines (one per dongle) redrawn in
    // place on standard error, below the `settled` lines, which are printed
    // once and stay; nothing otherwise.
    void progressBlock(const QStringList &lines, const QStringList &settled = {});
    // Ends a progress bar line, if one is drawn.
    void endProgress();
    // How often a progress step comes: once, or often (transfer progress),
    // the last of which is the one that ends the series.
    enum class StepRate { Once, Often, LastOfOften };
    // With --progress json: one JSON line on standard error with the command
    // added. A step that comes often is dropped when the previous line is less
    // than a tenth of a second old, unless it is the last.
    void progressStep(QJsonObject step, StepRate rate = StepRate::Once);
    // The single JSON object of a run; nothing in text mode.
    void result(const QJsonObject &object);
    // From now on result() keeps the object instead of printing it, until
    // printHeldResult(): what a run learns only at its very end (a recording
    // cut short) still goes into it.
    void holdResult() { holding = true; }
    // Prints the kept object once `amend` has seen it; nothing when none was kept.
    void printHeldResult(const std::function<void(QJsonObject &)> &amend);
    // A remark about the run itself rather than its result (where a recording
    // goes), on standard error so that standard output stays the command's;
    // nothing in JSON, quiet or JSON-progress mode.
    void note(const QString &sentence);
    // A question for the person at the terminal, on standard error as it
    // stands (no line end), in every mode.
    void ask(const QString &question);
    // The error sentence, on standard error in both modes.
    void error(const QString &sentence);
    // Something amiss that the command goes on without (it keeps no log), on
    // standard error in every mode but quiet.
    void warning(const QString &sentence);

    // A bar of `width` characters between brackets, the percentage and the
    // MiB sent ("[####----]  50%  1.0 of 2.0 MiB").
    static QString progressBar(qint64 total, qint64 sent, int width);
    // The progress line as drawn on a terminal of `columns` columns, without
    // the leading carriage return: the bar as wide as fits, then the speed
    // (bytes a second, negative: not known yet) and the time left. Never
    // longer than columns - 1, so that the terminal does not wrap it.
    static QString progressLine(qint64 total, qint64 sent, double bytesPerSecond, int columns);
    // The width of standard error's terminal; else $COLUMNS; else 80.
    int terminalColumns() const;
    // The text with control characters (but line breaks) written as \xNN
    // (escapedLines, OutsideText.h).
    static QString escapedText(const QString &text);

private:
    bool write(FILE *stream, const QString &text);
    bool showsStatus() const;
    // Bytes a second over the last few seconds of samples; negative until
    // there are enough.
    double rate(qint64 sent);

    FILE *out;
    FILE *err;
    CliOutputMode outputMode;
    CliTerminals terminals;
    bool outFailed = false;
    int lastPercent = -1;
    QString lastBar;
    QElapsedTimer progressClock;
    QVector<QPair<qint64, qint64>> rateSamples; // (ms, bytes sent), oldest first
    bool barDrawn = false;
    int blockLines = 0; // lines of the progress block drawn so far
    QElapsedTimer lastStep;
    std::function<void()> onClosed;
    bool holding = false;
    bool held = false;
    QJsonObject heldResult;
};

// 0..100 for a transfer of `total` bytes with `sent` sent.
int percentOf(qint64 total, qint64 sent);
