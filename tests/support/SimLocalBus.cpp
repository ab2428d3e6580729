// The in-process bus: what is plugged, the open handles, the counters, the
// timers of delayed plugs and restarts, and the bus as JSON for other processes.

#include "SimDongle.h"

#include "SimBusDetail.h"
#include "SimDongleState.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// Keeps one process-wide record of plugged interfaces, open handles, bus lanes and timer threads,
// and lets tests change it and query it. Functions ending in Locked work straight on that record
// and expect the bus mutex to be held, so the public methods lock first and then call them.
// Plugging and unplugging notify one shared condition variable, on which the timers and
// waitForOpenHandles sleep. Timer jobs run on threads of their own under the same mutex and give
// it up while they sleep, which lets reset stop and join them before it clears the record.
BusState &bus()
{
    static BusState *state = new BusState; // never destroyed: timers may outlive static teardown
    return *state;
}

namespace {

// The folder of the node files this process makes, removed at its exit. Open
// to every user's reading, as a dongle's hidraw node is to every user who may
// use the dongle: a process of another user or environment locks the same file.
QString nodeFolder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/fluxmender-sim-nodes-XXXXXX"));
    // QTemporaryDir makes its folder for the owner alone. Other users need the execute bit to
    // reach a file inside it, so a folder whose permissions cannot be widened counts as not
    // opened.
    static const bool opened = folder.isValid()
        && QFile::setPermissions(folder.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
    return opened ? folder.path() : QString();
}

// Makes the node file (when missing) readable by everyone; false when it cannot be made.
bool makeNodeFile(const QString &path)
{
    // Without O_TRUNC or O_EXCL an existing file is opened as it is, so a node named by the
    // interface keeps its content.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// Deletes only a file that plugLocked named itself; a node that came with the interface stays on
// disk.
void dropNodeLocked(const Plugged &p)
{
    if (p.nodeMade)
        ::unlink(QFile::encodeName(p.node).constData());
}

void plugLocked(const Interface &iface, const std::shared_ptr<Dongle> &dongle)
{
    auto &b = bus();
    Plugged plugged { iface, dongle, iface.node, false };
    if (plugged.node.isEmpty() && !nodeFolder().isEmpty()) {
        // Named after the path, and new at every plug.
        QString name = iface.path;
        for (QChar &c : name)
            if (!c.isLetterOrNumber() && c != QLatin1Char('-'))
                c = QLatin1Char('_');
        // The path "1-2:1.0" with the counter going to 3 gives "1-2_1_0-3". As the counter rises
        // at each use, a replugged path gets a new file and not the one an earlier holder may
        // still have locked.
        plugged.node = QStringLiteral("%1/%2-%3").arg(nodeFolder(), name).arg(++b.nodesMade);
        plugged.nodeMade = true;
    }
    if (!plugged.node.isEmpty() && !makeNodeFile(plugged.node))
        plugged.node.clear(); // nothing to lock: the tool says so
    b.plugged.push_back(plugged);
    // One entry per dongle, made at its first plug and kept after an unplug, so that dongles() and
    // stateJson() still report it. Its interface stays the first one, even when the dongle comes
    // back under another path.
    if (std::none_of(b.known.begin(), b.known.end(), [&](const Plugged &p) { return p.dongle == dongle; }))
        b.known.push_back(plugged);
    b.cv.notify_all();
}

bool isPluggedLocked(const Dongle *d)
{
    for (const auto &p : bus().plugged)
        if (p.dongle.get() == d)
            return true;
    return false;
}

// Finds the first microframe, from the one holding earliest onwards, with room for the report, and
// books it there. With a budget of 3000, two reports of 1024 bytes share a microframe (2048); a
// third would make 3072 and moves to the next, 125 microseconds later. A budget of zero books
// nothing.
Clock::time_point reserveMicroframeLocked(int busNumber, Clock::time_point earliest, size_t bytes)
{
    auto &b = bus();
    if (b.periodicBudget <= 0)
        return earliest;
    constexpr auto microframe = std::chrono::microseconds(125);
    Lane &lane = b.lanes[busNumber];
    // A report larger than the whole budget still goes, alone in its microframe.
    const int cost = static_cast<int>(std::min<size_t>(bytes, static_cast<size_t>(b.periodicBudget)));
    qint64 frame = std::chrono::duration_cast<std::chrono::microseconds>(earliest.time_since_epoch()) / microframe;
    for (;; ++frame) {
        const auto it = lane.usedBytes.find(frame);
        if (it == lane.usedBytes.end() || it->second + cost <= b.periodicBudget)
            break;
    }
    lane.usedBytes[frame] += cost;
    // Microframes that have passed are of no more use.
    const qint64 now
        = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()) / microframe;
    // The map is ordered by microframe number, so all the old entries lie at its front.
    lane.usedBytes.erase(lane.usedBytes.begin(), lane.usedBytes.lower_bound(now - 1));
    const Clock::time_point start(std::chrono::duration_cast<Clock::duration>(frame * microframe));
    // The division rounds down, so the slot may start before the time asked for: 1300 microseconds
    // falls in microframe 10, which starts at 1250, and the result must stay 1300.
    return std::max(earliest, start);
}

// Brings the lane's count in line with s.transferring. countedOnBus is -1 while the dongle is not
// counted, so repeated calls change nothing.
void followTransferLocked(Dongle::State &s, int busNumber)
{
    auto &lanes = bus().lanes;
    if (s.transferring && s.countedOnBus < 0) {
        Lane &lane = lanes[busNumber];
        lane.peakTransfers = std::max(lane.peakTransfers, ++lane.transfers);
        s.countedOnBus = busNumber;
    } else if (!s.transferring && s.countedOnBus >= 0) {
        // Uses the remembered bus and not busNumber, so the lane that was raised is the one
        // lowered.
        lanes[s.countedOnBus].transfers--;
        s.countedOnBus = -1;
    }
}

void cutTransferLocked(Dongle::State &s)
{
    s.transferring = false;
    followTransferLocked(s, s.countedOnBus);
}

// Removes every interface of the dongle; its handles die and waiting reads wake.
void unplugLocked(const Dongle *d)
{
    auto &b = bus();
    // The only place where d is dereferenced. Below it is just compared, so erasing the entries
    // that own the dongle cannot hurt the loops.
    cutTransferLocked(*d->d);
    for (auto it = b.plugged.begin(); it != b.plugged.end();) {
        if (it->dongle.get() != d) {
            ++it;
            continue;
        }
        dropNodeLocked(*it);
        it = b.plugged.erase(it);
    }
    for (hid_device *h : b.handles)
        if (h->dongle.get() == d)
            h->dead = true;
    b.cv.notify_all();
}

// Sleeps on the bus condition variable; false when the bus is being reset.
bool sleepLocked(std::unique_lock<std::mutex> &lock, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    // The wait releases the mutex, so the bus goes on working meanwhile. Other notifications wake
    // it but do not satisfy the predicate, and the fixed deadline keeps them from lengthening the
    // sleep.
    return !bus().cv.wait_until(lock, until, [] { return bus().stopping; });
}

// The caller must hold the bus mutex, as the timer list is changed here. The new thread then waits
// for that mutex before its job starts. A finished thread stays in the list until reset joins it.
void startTimer(std::function<void(std::unique_lock<std::mutex> &)> job)
{
    bus().timers.emplace_back([job = std::move(job)] {
        std::unique_lock<std::mutex> lock(bus().mutex);
        job(lock);
    });
}

Bus::Bus() = default;

Bus &Bus::instance()
{
    static Bus b;
    return b;
}

std::shared_ptr<Dongle> Bus::plug(const Interface &iface, std::shared_ptr<Dongle> dongle)
{
    if (!dongle)
        dongle = std::make_shared<Dongle>();
    SIM_LOCK;
    plugLocked(iface, dongle);
    return dongle;
}

bool Bus::unplug(const QString &path)
{
    SIM_LOCK;
    auto &b = bus();
    const auto it
        = std::find_if(b.plugged.begin(), b.plugged.end(), [&](const Plugged &p) { return p.iface.path == path; });
    if (it == b.plugged.end())
        return false;
    // A copy, because the erase below destroys the entry and the dongle is needed after it.
    const std::shared_ptr<Dongle> dongle = it->dongle;
    dropNodeLocked(*it);
    b.plugged.erase(it);
    for (hid_device *h : b.handles)
        if (h->iface.path == path)
            h->dead = true;
    // A dongle with several interfaces keeps its transfer until the last of them is gone.
    if (!isPluggedLocked(dongle.get()))
        cutTransferLocked(*dongle->d);
    b.cv.notify_all();
    return true;
}

void Bus::unplug(const std::shared_ptr<Dongle> &dongle)
{
    SIM_LOCK;
    unplugLocked(dongle.get());
}

// Returns the bus to its unplugged state in two locked steps, with the joins between them.
void Bus::reset()
{
    std::vector<std::thread> timers;
    {
        SIM_LOCK;
        bus().stopping = true;
        bus().cv.notify_all();
        timers.swap(bus().timers);
    }
    // Joined without the lock: a sleeping timer has to take the mutex again to wake, so joining
    // under it would deadlock.
    for (auto &t : timers)
        t.join();
    SIM_LOCK;
    auto &b = bus();
    // Cleared only after the joins; earlier, a timer not yet asleep would miss the stop and sleep
    // its full time.
    b.stopping = false;
    for (const auto &p : b.plugged) {
        dropNodeLocked(p);
        for (hid_device *h : b.handles)
            if (h->dongle == p.dongle)
                h->dead = true;
    }
    b.plugged.clear();
    // The dongles can outlive the reset in a test's hands. Their marks are cleared directly
    // because the lanes they count in are dropped below.
    for (const auto &p : b.known) {
        p.dongle->d->transferring = false;
        p.dongle->d->countedOnBus = -1;
    }
    b.known.clear();
    b.lanes.clear();
    b.periodicBudget = 0;
    b.initCount = b.exitCount = b.openCount = b.enumerateCount = 0;
    b.commandLog.clear();
    b.enumerationPlayer.reset();
    b.cv.notify_all();
}

// Empty both for a path that is not plugged and for an interface whose node file could not be
// made.
QString Bus::nodeOf(const QString &path) const
{
    SIM_LOCK;
    for (const auto &p : bus().plugged)
        if (p.iface.path == path)
            return p.node;
    return {};
}

QList<Interface> Bus::interfaces() const
{
    SIM_LOCK;
    QList<Interface> out;
    for (const auto &p : bus().plugged)
        out.append(p.iface);
    return out;
}

bool Bus::isPlugged(const std::shared_ptr<Dongle> &dongle) const
{
    SIM_LOCK;
    return isPluggedLocked(dongle.get());
}

int Bus::initCount() const
{
    SIM_LOCK;
    return bus().initCount;
}
int Bus::exitCount() const
{
    SIM_LOCK;
    return bus().exitCount;
}
int Bus::openCount() const
{
    SIM_LOCK;
    return bus().openCount;
}
int Bus::openHandles() const
{
    SIM_LOCK;
    return static_cast<int>(bus().handles.size());
}
int Bus::enumerateCount() const
{
    SIM_LOCK;
    return bus().enumerateCount;
}
int Bus::waitingReads() const
{
    SIM_LOCK;
    return bus().waitingReads;
}
// Waits for exactly this count, and returns false if it is not met by the timeout. A count that is
// reached and left again before this thread wakes goes unseen.
bool Bus::waitForOpenHandles(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(bus().mutex);
    return bus().cv.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return static_cast<int>(bus().handles.size()) == count; });
}

void Bus::setPeriodicBudget(int bytes)
{
    SIM_LOCK;
    bus().periodicBudget = std::max(bytes, 0);
}

int Bus::peakTransfers(int busNumber) const
{
    SIM_LOCK;
    // Looks up without creating: the index operator would add an empty lane, which stateJson would
    // then list.
    const auto it = bus().lanes.find(busNumber);
    return it == bus().lanes.end() ? 0 : it->second.peakTransfers;
}

int Bus::transfers(int busNumber) const
{
    SIM_LOCK;
    const auto it = bus().lanes.find(busNumber);
    return it == bus().lanes.end() ? 0 : it->second.transfers;
}

void Bus::setEnumerationPlayer(std::shared_ptr<Player> player)
{
    SIM_LOCK;
    bus().enumerationPlayer = std::move(player);
}

QList<std::shared_ptr<Dongle>> Bus::dongles() const
{
    SIM_LOCK;
    QList<std::shared_ptr<Dongle>> out;
    for (const auto &p : bus().known)
        out.append(p.dongle);
    return out;
}

QByteArray Bus::stateJson() const
{
    SIM_LOCK;
    QJsonArray dongles;
    for (const auto &p : bus().known) {
        const Dongle::State &s = *p.dongle->d;
        QJsonArray files;
        // For a file still being received, size and md5 cover the bytes so far. The size goes out
        // as a double, the number type of JSON here, which is exact up to 2^53.
        for (const auto &r : s.files)
            files.append(QJsonObject { { QStringLiteral("target"), r.info.target },
                { QStringLiteral("size"), static_cast<double>(r.info.size) },
                { QStringLiteral("md5"), QString::fromLatin1(r.hash->result().toHex()) },
                { QStringLiteral("complete"), r.info.complete } });
        QJsonArray runs;
        for (const WriterRun &run : writerRuns(s.frames))
            runs.append(QJsonObject { { QStringLiteral("pid"), static_cast<double>(run.pid) },
                { QStringLiteral("frames"), run.frames }, { QStringLiteral("firstCommand"), run.firstCommand },
                { QStringLiteral("lastCommand"), run.lastCommand } });
        // "serial" is what the interface carried at the first plug, while "serialNumber" is the
        // dongle's present answer, which a restart can change.
        dongles.append(QJsonObject { { QStringLiteral("path"), p.iface.path },
            { QStringLiteral("serial"), p.iface.serialNumber }, { QStringLiteral("bus"), p.iface.busNumber },
            { QStringLiteral("serialNumber"), QString::fromUtf8(s.serialNumber) },
            { QStringLiteral("plugged"), isPluggedLocked(p.dongle.get()) },
            { QStringLiteral("openHandles"), s.openHandles }, { QStringLiteral("writeCount"), s.writeCount },
            { QStringLiteral("upgradeRequests"), s.upgradeRequests },
            { QStringLiteral("upgradesAccepted"), s.upgradesAccepted }, { QStringLiteral("files"), files },
            { QStringLiteral("writerRuns"), runs } });
    }
    QJsonArray buses;
    for (const auto &lane : bus().lanes)
        buses.append(
            QJsonObject { { QStringLiteral("bus"), lane.first }, { QStringLiteral("transfers"), lane.second.transfers },
                { QStringLiteral("peakTransfers"), lane.second.peakTransfers } });
    return QJsonDocument(QJsonObject { { QStringLiteral("dongles"), dongles }, { QStringLiteral("buses"), buses } })
        .toJson(QJsonDocument::Compact);
}

// Groups neighbouring frames by process, so writers that interleave show up as extra runs: pids 7,
// 7, 9, 7 give three runs of 2, 1 and 1 frames. No frames give no runs.
QVector<WriterRun> writerRuns(const QVector<Frame> &frames)
{
    QVector<WriterRun> runs;
    for (const Frame &f : frames) {
        // A run starts at zero frames because the lines below count its first frame too.
        if (runs.isEmpty() || runs.last().pid != f.pid)
            runs.append({ f.pid, 0, f.command, f.command });
        runs.last().frames++;
        runs.last().lastCommand = f.command;
    }
    return runs;
}

namespace detail {

// Kills one handle while its dongle stays plugged and its other handles live; the notification
// lets a waiting thread see the flag.
void killHandle(hid_device *dev)
{
    SIM_LOCK;
    dev->dead = true;
    bus().cv.notify_all();
}

} // namespace detail

} // namespace sim
