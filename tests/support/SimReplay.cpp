/*
 * Turns a recording into a list of events and plays it back to the program that drives the
 * simulated dongle. load builds the list and start puts the replay on the bus; from then on write,
 * read and enumerating share one cursor into the list, under one mutex, and answer from the event
 * it stands on. A matched write also moves the time anchor from which later events are paced. The
 * first mismatch is kept, and each later write or read then returns -1. The environment entry
 * point runs the same steps and adds a check at process exit.
 */
#include "SimReplay.h"

#include "SimDongleState.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// An absence must outlast the whole open attempt that saw it, so that the
// tool's loop takes the dongle for gone; its passes are 200 ms apart.
constexpr auto MinimumAbsence = std::chrono::milliseconds(150);

// Bytes before this offset are compared even in a frame whose payload is free.
constexpr int HeaderSize = 48;
constexpr int CommandWriteFileData = 0x100B; // its payload may be free

// A frame too short for the word reads as 0, which is not CommandWriteFileData, so such a frame is
// compared in full.
int wordAt(const QByteArray &bytes, int offset)
{
    if (bytes.size() < offset + 4)
        return 0;
    return sim::readInt(reinterpret_cast<const unsigned char *>(bytes.constData() + offset));
}

// Base 0 lets a string carry its own prefix: "0x1A" gives 26, and a leading zero means octal, so
// "010" gives 8. Text that is no number, or a missing field, gives the fallback; a larger value
// keeps its low 16 bits.
unsigned short number(const QJsonValue &value, unsigned short fallback)
{
    if (value.isString()) {
        bool ok = false;
        const int n = value.toString().toInt(&ok, 0);
        return ok ? static_cast<unsigned short>(n) : fallback;
    }
    return static_cast<unsigned short>(value.toInt(fallback));
}

// Absent fields keep the defaults of Interface, except the interface number and serial number,
// which become 0 and empty. load may pass an empty object when the header has no dongle.
Interface interfaceOf(const QJsonObject &o)
{
    Interface i;
    i.path = o.value(QStringLiteral("path")).toString(i.path);
    i.vendorId = number(o.value(QStringLiteral("vendorId")), i.vendorId);
    i.productId = number(o.value(QStringLiteral("productId")), i.productId);
    i.usagePage = number(o.value(QStringLiteral("usagePage")), i.usagePage);
    i.usage = number(o.value(QStringLiteral("usage")), i.usage);
    i.releaseNumber = number(o.value(QStringLiteral("releaseNumber")), i.releaseNumber);
    i.interfaceNumber = o.value(QStringLiteral("interface")).toInt(0);
    i.serialNumber = o.value(QStringLiteral("serialNumber")).toString();
    i.manufacturer = o.value(QStringLiteral("manufacturer")).toString(i.manufacturer);
    i.product = o.value(QStringLiteral("product")).toString(i.product);
    return i;
}

QString hexByte(int offset, const QByteArray &bytes)
{
    // Two reports can differ in length, so the offset of a mismatch may lie past the end of one of
    // them.
    if (offset >= bytes.size())
        return QStringLiteral("(none: the report ends at %1 bytes)").arg(bytes.size());
    return QStringLiteral("0x%1").arg(static_cast<unsigned char>(bytes.at(offset)), 2, 16, QLatin1Char('0'));
}

// Up to 16 bytes from the 8-byte-aligned place before `offset`.
QString excerpt(const QByteArray &bytes, int offset)
{
    // Offset 21 gives 2 * 8 - 8 = 8, so bytes 8 to 23 are shown and the differing byte has some
    // context before it; offsets below 8 would go negative and start at 0.
    const int from = std::max(0, (offset / 8) * 8 - 8);
    return QStringLiteral("@%1: %2").arg(from).arg(QString::fromLatin1(bytes.mid(from, 16).toHex(' ')));
}

} // namespace

std::shared_ptr<Replay> Replay::load(const QString &path, const Options &options, QString *error)
{
    // Returns the null pointer itself, so that each failing check in load is a single return
    // statement.
    auto setError = [error](const QString &text) {
        if (error)
            *error = text;
        return std::shared_ptr<Replay>();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return setError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // The constructor is private, out of make_shared's reach. The object must still be owned by a
    // shared_ptr, because start calls shared_from_this.
    std::shared_ptr<Replay> replay(new Replay);
    replay->path = path;
    replay->options = options;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Blank lines are counted too, so the numbers in diagnostics match those of a text editor.
        ++lineNumber;
        if (line.isEmpty())
            continue;
        QJsonParseError parseError {};
        const QJsonObject o = QJsonDocument::fromJson(line, &parseError).object();
        if (parseError.error != QJsonParseError::NoError || o.isEmpty())
            return setError(QStringLiteral("%1 line %2 is not a JSON object").arg(path).arg(lineNumber));
        if (lineNumber == 1) {
            if (o.value(QStringLiteral("format")).toString() != QLatin1String("fluxmender-recording"))
                return setError(QStringLiteral("%1 is not a recording of the dongle link").arg(path));
            // A header without formatVersion reads as 0 and is accepted.
            if (o.value(QStringLiteral("formatVersion")).toInt() > 1)
                return setError(QStringLiteral("%1 has a newer format than this replay reads").arg(path));
            replay->headerObject = o;
            const QJsonValue dongle = o.value(QStringLiteral("dongle"));
            replay->hasDongle = dongle.isObject();
            replay->firstIface = interfaceOf(dongle.toObject());
            continue;
        }
        ReplayEvent event;
        event.line = lineNumber;
        // Taken as a double because toInt gives its default for a value beyond the int range,
        // which a count of microseconds passes after some 35 minutes.
        event.t = static_cast<qint64>(o.value(QStringLiteral("t")).toDouble());
        const QString dir = o.value(QStringLiteral("dir")).toString();
        const QString kind = o.value(QStringLiteral("event")).toString();
        if (!dir.isEmpty()) {
            if (dir != QLatin1String("in") && dir != QLatin1String("out"))
                return setError(QStringLiteral("%1 line %2: unknown direction %3").arg(path).arg(lineNumber).arg(dir));
            event.kind = dir == QLatin1String("out") ? ReplayEvent::Out : ReplayEvent::In;
            const QByteArray hex = o.value(QStringLiteral("hex")).toString().toLatin1();
            event.bytes = QByteArray::fromHex(hex);
            // A recorded report may leave out its trailing zeros: hex "0a0b" with len 4 stands for
            // 0a 0b 00 00. Without len, the hex is the whole report.
            const int length = o.value(QStringLiteral("len")).toInt(event.bytes.size());
            // fromHex skips characters that are not hex digits, so comparing the text's length
            // with twice the byte count catches both stray characters and an odd digit.
            if (length < event.bytes.size() || hex.size() != 2 * event.bytes.size())
                return setError(QStringLiteral("%1 line %2: hex and len disagree").arg(path).arg(lineNumber));
            event.bytes.append(QByteArray(length - event.bytes.size(), '\0'));
            // Without a recorded result, a write reports its full length as written.
            event.result = o.value(QStringLiteral("result")).toInt(length);
        } else if (kind == QLatin1String("timeout")) {
            event.kind = ReplayEvent::Timeout;
        } else if (kind == QLatin1String("readError")) {
            event.kind = ReplayEvent::ReadError;
            // Kept below zero, so that the reader cannot take a read error for a time-out (0) or a
            // byte count.
            event.result = std::min(-1, o.value(QStringLiteral("result")).toInt(-1));
        } else if (kind == QLatin1String("open")) {
            event.kind = ReplayEvent::Open;
            event.iface = interfaceOf(o.value(QStringLiteral("dongle")).toObject());
        } else if (kind == QLatin1String("absent")) {
            event.kind = ReplayEvent::Absent;
        } else if (kind == QLatin1String("close")) {
            event.kind = ReplayEvent::Close;
        } else {
            continue; // a later kind of line this replay does not know
        }
        replay->events.append(event);
    }
    if (replay->headerObject.isEmpty())
        return setError(QStringLiteral("%1 is empty").arg(path));
    return replay;
}

// Numbers come back as text; a missing key, an object or an array gives an empty string. No lock
// is taken, since headerObject does not change after load.
QString Replay::header(const QString &key) const
{
    return headerObject.value(key).toVariant().toString();
}

QStringList Replay::commandLine() const
{
    QStringList out;
    for (const QJsonValue &v : headerObject.value(QStringLiteral("commandLine")).toArray())
        out << v.toString();
    return out;
}

// The mutex is held across the bus calls here and in enumerating, and it is not recursive: those
// calls must not come back into a locking method of this replay on the same thread.
void Replay::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    dongle = std::make_shared<Dongle>();
    dongle->setPlayer(shared_from_this());
    Bus::instance().setEnumerationPlayer(shared_from_this());
    anchorAt = Clock::now();
    anchorT = 0;
    int first = 0;
    // A close before anything else belongs to no open that was recorded, so it must not hide an
    // absence that follows it.
    while (first < events.size() && events.at(first).kind == ReplayEvent::Close)
        ++first;
    startsAbsent = first < events.size() && events.at(first).kind == ReplayEvent::Absent;
    // awaySeen stays false: the absence is timed from the first enumeration that meets it, not
    // from here. The cursor moves past the Absent event so that enumerating finds the Open that
    // ends it.
    if (startsAbsent) {
        away = true;
        cursor = first + 1;
    } else if (hasDongle) {
        Bus::instance().plug(firstIface, dongle);
    }
}

bool Replay::failed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !failure.isEmpty();
}

QString Replay::diagnostic() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failure;
}

QString Replay::where(int index) const
{
    return QStringLiteral("line %1 of %2").arg(events.at(index).line).arg(QFileInfo(path).fileName());
}

// The index itself is excluded, and one past the end is cut to the list's size. Gives -1 when no
// report comes before it; time-outs and read errors do not count as reports.
int Replay::lastReportBefore(int index) const
{
    for (int i = std::min(index, events.size()) - 1; i >= 0; --i)
        if (events.at(i).kind == ReplayEvent::Out || events.at(i).kind == ReplayEvent::In)
            return i;
    return -1;
}

// Time-outs, opens, closes and absences left over are no fault: a tool may stop without causing
// them again. A recorded read error does count as something the tool has to read.
QString Replay::unplayed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = cursor; i < events.size(); ++i) {
        const ReplayEvent &e = events.at(i);
        if (e.kind != ReplayEvent::Out && e.kind != ReplayEvent::In && e.kind != ReplayEvent::ReadError)
            continue;
        const int last = lastReportBefore(cursor);
        const QString after = last < 0 ? QStringLiteral("before any report")
                                       : QStringLiteral("after the report on %1").arg(where(last));
        return QStringLiteral("replay incomplete: the tool stopped %1; the recording goes on with %2 on %3")
            .arg(after,
                e.kind == ReplayEvent::Out ? QStringLiteral("outgoing report %1").arg(outgoing + 1)
                                           : QStringLiteral("a report the tool reads"),
                where(i));
    }
    return {};
}

// Only the first sentence is kept, since what follows a mismatch is mostly its consequence. _Exit
// runs no atexit handlers, so checkPlayedAtExit does not add a second message, and it need not
// flush streams, hence the fflush.
void Replay::fail(const QString &sentence)
{
    if (!failure.isEmpty())
        return;
    failure = sentence;
    std::fprintf(stderr, "%s\n", sentence.toLocal8Bit().constData());
    std::fflush(stderr);
    if (options.exitOnFailure)
        std::_Exit(ReplayFailedExit);
}

// True means that the cursor stands on a valid event, so callers test the result before
// events.at(cursor). Writes and enumerations pass over time-outs as well; a read does not, because
// a time-out is its answer.
bool Replay::skip(bool timeouts)
{
    while (cursor < events.size()) {
        const ReplayEvent::Kind k = events.at(cursor).kind;
        if (k == ReplayEvent::Close || k == ReplayEvent::Open || (timeouts && k == ReplayEvent::Timeout))
            ++cursor;
        else
            return true;
    }
    return false;
}

// Times are relative to the last matched write: if that was recorded at t = 1000000, a report at t
// = 1002500 is due 2.5 ms after the replayed write, however late the tool made it. At once, the
// result lies before any real time, so nothing waits.
Replay::Clock::time_point Replay::due(const ReplayEvent &event) const
{
    if (options.pace == Pace::AtOnce)
        return Clock::time_point::min();
    return anchorAt + std::chrono::microseconds(std::max<qint64>(0, event.t - anchorT));
}

// Compares the report with the next recorded one and, on a match, steps the cursor, which releases
// the answers behind it to read. A mismatch leaves the cursor in place.
int Replay::write(const unsigned char *data, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure.isEmpty())
        return -1;
    const QByteArray written(reinterpret_cast<const char *>(data), static_cast<int>(length));
    const int index = outgoing + 1;
    if (!skip(true)) {
        fail(QStringLiteral("replay mismatch at outgoing report %1: the recording has ended, the tool writes %2")
                 .arg(index)
                 .arg(excerpt(written, 0)));
        return -1;
    }
    const ReplayEvent &e = events.at(cursor);
    if (e.kind != ReplayEvent::Out) {
        fail(QStringLiteral("replay mismatch at outgoing report %1: the tool writes where the recording has %2 on %3")
                 .arg(index)
                 .arg(e.kind == ReplayEvent::Absent ? QStringLiteral("the dongle gone")
                                                    : QStringLiteral("it read a report"),
                     where(cursor)));
        return -1;
    }
    // The command is taken from the recorded frame. It lies within the header, so the written
    // frame must still carry the same one.
    const bool free = options.freePackageData && wordAt(e.bytes, 4) == CommandWriteFileData;
    // Running to the longer length makes a difference in length a mismatch too: 60 matching bytes
    // written against 64 recorded fail at offset 60.
    const int compared = std::max(written.size(), e.bytes.size());
    for (int offset = 0; offset < compared; ++offset) {
        // The payload is free only when the lengths agree; otherwise the comparison goes on and
        // reports where they part.
        if (free && offset >= HeaderSize && written.size() == e.bytes.size())
            break;
        if (offset < written.size() && offset < e.bytes.size() && written.at(offset) == e.bytes.at(offset))
            continue;
        fail(QStringLiteral("replay mismatch at outgoing report %1 (%2), offset %3: expected %4, written %5\n"
                            "  expected %6\n  written  %7")
                 .arg(index)
                 .arg(where(cursor))
                 .arg(offset)
                 .arg(hexByte(offset, e.bytes), hexByte(offset, written), excerpt(e.bytes, offset),
                     excerpt(written, offset)));
        return -1;
    }
    // Moved before notify_all, so that a woken reader computes its due time from the new anchor.
    anchorT = e.t;
    anchorAt = Clock::now();
    outgoing = index;
    ++cursor;
    cv.notify_all();
    // The recorded result, so a write that failed or fell short in the recording does so again.
    return e.result;
}

// Returns a byte count, 0 when nothing came in time, or a negative value on an error. The loop
// looks at the cursor afresh after each wait, because a write may have moved it and the anchor
// meanwhile.
int Replay::read(unsigned char *data, size_t length, int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        if (!failure.isEmpty())
            return -1;
        if (!skip(false)) {
            const int last = lastReportBefore(events.size());
            fail(QStringLiteral("replay mismatch after outgoing report %1: the tool reads past the recording's end%2")
                     .arg(outgoing)
                     .arg(last < 0 ? QString() : QStringLiteral(" (its last report is on %1)").arg(where(last))));
            return -1;
        }
        const ReplayEvent &e = events.at(cursor);
        switch (e.kind) {
        case ReplayEvent::Timeout:
            // Left for the next write to pass: the tool reads in slices.
            if (options.pace == Pace::Recorded)
                cv.wait_until(lock, deadline, [this] { return !failure.isEmpty(); });
            // The cursor stays, so further reads before the next write or enumeration get the same
            // time-out.
            return 0;
        case ReplayEvent::ReadError:
            ++cursor;
            return e.result;
        case ReplayEvent::In: {
            const Clock::time_point when = due(e);
            if (Clock::now() < when) {
                // A report that is already due is delivered even to a zero time-out; only one
                // still to come gives 0 here.
                if (Clock::now() >= deadline)
                    return 0;
                cv.wait_until(lock, std::min(when, deadline));
                continue;
            }
            // A buffer shorter than the report gets its first bytes, and the rest is dropped, as
            // the cursor moves on.
            const size_t n = std::min(length, static_cast<size_t>(e.bytes.size()));
            std::memcpy(data, e.bytes.constData(), n);
            ++cursor;
            return static_cast<int>(n);
        }
        default:
            // A poll (the stale-report drain before an exchange) finds nothing
            // waiting, as on a real dongle that has not been asked anything.
            if (milliseconds <= 0)
                return 0;
            fail(QStringLiteral("replay mismatch after outgoing report %1: the tool reads where the recording has %2 "
                                "on %3")
                     .arg(outgoing)
                     .arg(e.kind == ReplayEvent::Absent ? QStringLiteral("the dongle gone")
                                                        : QStringLiteral("outgoing report %1").arg(outgoing + 1),
                         where(cursor)));
            return -1;
        }
    }
}

// Moves the dongle off and onto the bus as the recording says. Events are taken only here while
// the dongle is away, so the Open that ends the absence is still under the cursor when it is
// looked for.
void Replay::enumerating()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure.isEmpty())
        return;
    const Clock::time_point now = Clock::now();
    if (away) {
        if (!awaySeen) {
            awaySeen = true;
            awaySince = now;
            return;
        }
        if (cursor >= events.size() || events.at(cursor).kind != ReplayEvent::Open)
            return; // gone for good
        const ReplayEvent &back = events.at(cursor);
        // Taken away at one pass, the dongle can return at the next, 200 ms later, but not in a
        // second listing 10 ms after the first. At the recorded pace it must also be due.
        if (now < awaySince + MinimumAbsence || now < due(back))
            return;
        away = false;
        // The cursor stays on the Open event; the next skip passes it.
        Bus::instance().plug(back.iface, dongle);
        return;
    }
    // Between the tool's passes: what the recording has before an absence.
    if (!skip(true) || events.at(cursor).kind != ReplayEvent::Absent)
        return;
    // A dongle still open is not pulled out; a later enumeration tries again.
    if (Bus::instance().openHandles() > 0 || now < due(events.at(cursor)))
        return;
    Bus::instance().unplug(dongle);
    away = true;
    // The pass that removes the dongle counts as the first to see it gone, so the minimum absence
    // runs from now.
    awaySeen = true;
    awaySince = now;
    ++cursor;
}

namespace {
std::shared_ptr<Replay> environmentReplay;

// Turns an otherwise normal exit into a failure when recorded reports are left. It ends with _Exit
// because calling exit again from an atexit handler is undefined.
void checkPlayedAtExit()
{
    if (!environmentReplay || environmentReplay->failed())
        return;
    const QString left = environmentReplay->unplayed();
    if (left.isEmpty())
        return;
    std::fprintf(stderr, "%s\n", left.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(ReplayFailedExit);
}
} // namespace

bool startReplayFromEnvironment()
{
    const QByteArray file = qgetenv("FLUX_SIM_REPLAY");
    if (file.isEmpty())
        return false;
    Replay::Options options;
    options.exitOnFailure = true;
    // Any value other than "recorded", or none, plays at once.
    options.pace = qgetenv("FLUX_SIM_REPLAY_PACE") == "recorded" ? Replay::Pace::Recorded : Replay::Pace::AtOnce;
    options.freePackageData = qgetenv("FLUX_SIM_REPLAY_FREE") == "package-data";
    QString error;
    environmentReplay = Replay::load(QString::fromLocal8Bit(file), options, &error);
    // A recording that was asked for but cannot be loaded ends the process, so the tool does not
    // run on without it.
    if (!environmentReplay) {
        std::fprintf(stderr, "replay not started: %s\n", error.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(ReplayFailedExit);
    }
    environmentReplay->start();
    // Registered only once the replay has started, so the check has a replay to look at.
    std::atexit(checkPlayedAtExit);
    return true;
}

} // namespace sim
