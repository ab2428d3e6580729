#pragma once

// Private to the simdongle library: the in-process bus's state and what the
// files of the simulated dongle need of each other. SimDongle.cpp holds the
// dongle's settings and records, SimProtocol.cpp the dongle's side of the
// protocol, SimLocalBus.cpp the bus, SimScenario.cpp the scenario files and
// SimHidApi.cpp the hidapi C functions over them. Everything here is guarded
// by the bus mutex unless it says otherwise.

#include "SimDongle.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QString>
#include <QVector>

#include <hidapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

// The frame layout the dongle speaks; kept here rather than taken from the
// link so that the simulator is an independent second reading of the protocol.
constexpr int kReportId = 0x12;
constexpr int kFrameSize = 1024;
constexpr int kHeader = 48;
constexpr int kPayloadMax = kFrameSize - kHeader;

inline int readInt(const unsigned char *p)
{
    return static_cast<int>(static_cast<quint32>(p[0]) | static_cast<quint32>(p[1]) << 8
        | static_cast<quint32>(p[2]) << 16 | static_cast<quint32>(p[3]) << 24);
}

struct Queued
{
    QByteArray report;
    Clock::time_point readyAt;
};

struct FileRecord
{
    sim::ReceivedFile info;
    std::unique_ptr<QCryptographicHash> hash;
    std::unique_ptr<QFile> disk;
};

} // namespace sim

struct hid_device_
{
    std::shared_ptr<sim::Dongle> dongle;
    sim::Interface iface;
    std::deque<sim::Queued> queue; // input reports not read yet: each open handle gets every report
    bool dead = false;
    int nonblocking = 0;
    std::wstring error;
    hid_device_info *info = nullptr;
};

namespace sim {

struct Dongle::State
{
    QByteArray hardwareInfo = QByteArrayLiteral("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n");
    QByteArray serialNumber = QByteArrayLiteral("SN0001");
    QByteArray mcuVersion = QByteArrayLiteral("MCU-1");
    QByteArray pairInfo = QByteArrayLiteral(
        "{\"ap_macAddress\":\"aa:bb:cc:dd:ee:ff\",\"countryCode\":\"CN\",\"dev_ipAddr\":\"192.168.49.1\","
        "\"judge_ifp\":false,\"password\":\"placeholder\",\"ssid\":\"SimCast\"}");

    QString storeFolder;
    qint64 memoryLimit = 16 * 1024 * 1024;
    std::vector<FileRecord> files;
    int currentFile = -1;
    UpgradeAnswer upgradeAnswer = UpgradeAnswer::Check;
    int upgradeRequests = 0;
    int upgradesAccepted = 0;
    int restartGoneMs = -1;
    int restartBackMs = 0;
    QByteArray restartVersion;
    Dongle::Comeback comeback = Dongle::Comeback::Answering;
    QByteArray comebackSerial; // empty: its own
    QString restartPath; // empty: back at the path it left

    QByteArray log;
    qint64 generatedSize = -1;
    QVector<int> frameSizes;
    int breakAfter = -1;
    BreakMode breakMode = BreakMode::Unplug;
    bool streaming = false;
    qint64 streamOffset = 0;
    int streamFrames = 0;
    int streamSizeIndex = 0;

    bool refuseWrites = false;
    bool readError = false;
    bool silent = false;
    int unplugAfter = -1;
    QList<QByteArray> beforeNextAnswer;
    std::map<int, int> replyCodes;
    std::map<int, int> answerCounts;
    std::map<int, int> answerSizes;
    std::map<int, int> declaredLengths;
    int latencyUs = 0;
    int paceUs = 0;
    Clock::time_point nextSlot {}; // the next written report's
    Clock::time_point nextAnswerSlot {}; // the next answer report's
    int openErrno = 0;
    bool openRefused = false; // with openErrno (which may be 0) and openErrorText
    QString openErrorText; // hidapi's text for the refusal; empty: its usual sentence
    bool deviceInfoFails = false;

    bool recording = true;
    QList<QByteArray> reports;
    QVector<int> commands;
    QVector<Frame> frames;
    int writeCount = 0;

    // From the start of a file it receives until the upgrade command (the
    // protocol's view), and the bus it is counted on meanwhile (-1: none).
    bool transferring = false;
    int countedOnBus = -1;

    std::vector<hid_device *> open; // handles on this dongle, in open order
    int openHandles = 0;
    std::weak_ptr<Player> player;
};

struct Plugged
{
    Interface iface;
    std::shared_ptr<Dongle> dongle;
    QString node; // the file standing for its hidraw node
    bool nodeMade = false; // made by the bus for this plug, removed at the unplug
};

// One USB bus of the simulation: its use of each microframe and the
// dongles in a transfer on it.
struct Lane
{
    std::map<qint64, int> usedBytes; // by microframe number (steady clock / 125 us)
    int transfers = 0;
    int peakTransfers = 0;
};

struct BusState
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Plugged> plugged;
    std::vector<Plugged> known; // every dongle plugged since the last reset, first interface
    std::set<hid_device *> handles;
    std::vector<std::thread> timers;
    bool stopping = false;
    int initCount = 0;
    int exitCount = 0;
    int openCount = 0;
    int enumerateCount = 0;
    int waitingReads = 0;
    QString commandLog;
    bool scenarioLoaded = false;
    std::weak_ptr<Player> enumerationPlayer;
    int periodicBudget = 0; // bytes per microframe on each bus; 0: none
    std::map<int, Lane> lanes; // by bus number
    quint64 nodesMade = 0; // node files made, for fresh names
};

BusState &bus();

// Plugs one interface of the dongle and wakes the waiting.
void plugLocked(const Interface &iface, const std::shared_ptr<Dongle> &dongle);
bool isPluggedLocked(const Dongle *d);
// Removes every interface of the dongle; its handles die and waiting reads wake.
void unplugLocked(const Dongle *d);
// Removes a node file the bus made for an interface leaving the bus.
void dropNodeLocked(const Plugged &p);
// Sleeps on the bus condition variable; false when the bus is being reset.
bool sleepLocked(std::unique_lock<std::mutex> &lock, int ms);
// The time at which a write of `bytes` made no earlier than `earliest` goes
// out on bus `busNumber`: the start of the first microframe from then on with
// room for it in the bus's budget, which it then takes. `earliest` itself
// without a budget.
Clock::time_point reserveMicroframeLocked(int busNumber, Clock::time_point earliest, size_t bytes);
// Counts the dongle on bus `busNumber` while its protocol says it is in a
// transfer, and stops counting it when that ends.
void followTransferLocked(Dongle::State &s, int busNumber);
// The transfer breaks off: the dongle was unplugged or its last handle closed.
void cutTransferLocked(Dongle::State &s);
// Runs `job` on a thread of its own with the bus lock held; Bus::reset joins it.
void startTimer(std::function<void(std::unique_lock<std::mutex> &)> job);

// The dongle takes a report written to it: it changes its state and queues
// its answer (if any) on every open handle.
void handleCommand(const std::shared_ptr<Dongle> &dongle, const unsigned char *data, size_t length);
// Produces the next frame of a running log stream. False when the stream broke.
bool nextStreamFrame(Dongle &dongle);

} // namespace sim

#define SIM_LOCK std::lock_guard<std::mutex> simLock(sim::bus().mutex)
