#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdio>

// Standard output and standard error of fluxmender-cli. Text mode prints lines
// for people; JSON mode prints exactly one JSON object on standard output at
// the end and no progress. Errors always go to standard error as one sentence.
class CliOutput
{
public:
    // Keeps the process's standard output for this object alone and points
    // file descriptor 1 at /dev/null, so that nothing else the process prints
    // (the HID scan lines of the link, for one) can mix into it.
    static CliOutput *captureStandardOutput(bool json);

    CliOutput(FILE *out, FILE *err, bool json, bool terminal);
    CliOutput(const CliOutput &) = delete;
    CliOutput &operator=(const CliOutput &) = delete;

    bool json() const { return jsonMode; }
    bool terminal() const { return isTerminal; }

    // A line for people; nothing in JSON mode.
    void line(const QString &text);
    // Transfer progress: a bar redrawn in place on a terminal, "NN%" lines
    // otherwise, nothing in JSON mode.
    void progress(qint64 total, qint64 sent);
    // Ends a progress bar line, if one is drawn.
    void endProgress();
    // The single JSON object of a run; nothing in text mode.
    void result(const QJsonObject &object);
    // The error sentence, on standard error in both modes.
    void error(const QString &sentence);

    // The bar as drawn on a terminal, without the leading carriage return.
    static QString progressBar(qint64 total, qint64 sent, int width);

private:
    void write(FILE *stream, const QString &text);

    FILE *out;
    FILE *err;
    bool jsonMode;
    bool isTerminal;
    int lastPercent = -1;
    QString lastBar;
    bool barDrawn = false;
};
