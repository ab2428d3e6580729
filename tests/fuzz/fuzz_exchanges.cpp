// The dongle's side of the link is the fuzz input: it decides the stray
// reports that come before each answer (raw bytes or frames with any reply
// code and declared length), the answers' payloads, reply codes, declared
// lengths, sizes and repeats, and the log stream's frames. The worker's real
// exchanges run against it through the simulated dongle: the upgrade request
// (requestCmdResult), the log stream (requestCmdFile), the three identity
// queries and the pairing read. None may fault, each returns one of its
// documented results, and the stored log holds only payload bytes of data
// frames, never more than the stream carried.
//
// Every exchange is sure to end: the dongle's own answer (or its log's end
// frame) always follows the strays, and the answers the exchanges wait for
// are never cut short.

#include "HidDevice.h"
#include "Logger.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "UpdateThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

const int replyCodes[] = { REPLY_PAIR_INFO, REPLY_RESULT_OK, REPLY_RESULT_ERROR, REPLY_HARDWARE_INFO, REPLY_FILE_END,
    REPLY_FILE_DATA, REPLY_GET_SN, REPLY_GET_MCU_FW };

int pickReply(FuzzedDataProvider &in)
{
    return in.ConsumeBool() ? in.PickValueInArray(replyCodes) : in.ConsumeIntegral<int>();
}

QByteArray bytes(FuzzedDataProvider &in, std::size_t most)
{
    const std::string s = in.ConsumeRandomLengthString(most);
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

// A report that could come before an answer. Never empty: an empty read is
// "nothing arrived", which would make an exchange wait out its time limit.
QByteArray strayReport(FuzzedDataProvider &in)
{
    if (in.ConsumeBool()) {
        QByteArray raw = bytes(in, 1100);
        return raw.isEmpty() ? QByteArray(1, '\x12') : raw;
    }
    const int reply = pickReply(in);
    const QByteArray payload = bytes(in, 1000);
    const int declared = in.ConsumeBool() ? INT_MIN : in.ConsumeIntegral<int>();
    QByteArray frame = sim::Dongle::frame(reply, payload, declared);
    if (in.ConsumeBool())
        frame.truncate(in.ConsumeIntegralInRange<int>(1, frame.size()));
    return frame;
}

void queueStrays(FuzzedDataProvider &in, sim::Dongle &dongle)
{
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < count; ++i)
        dongle.queueBeforeNextAnswer(strayReport(in));
}

// Overrides of one query's answer; the answer always arrives (at least one
// byte, once or twice).
void shapeAnswer(FuzzedDataProvider &in, sim::Dongle &dongle, int command)
{
    if (in.ConsumeBool())
        dongle.setReplyCode(command, pickReply(in));
    if (in.ConsumeBool())
        dongle.setDeclaredLength(command, in.ConsumeIntegral<int>());
    if (in.ConsumeBool())
        dongle.setAnswerSize(command, in.ConsumeIntegralInRange<int>(1, FRAME_SIZE));
    dongle.setAnswerCount(command, in.ConsumeIntegralInRange<int>(1, 2));
}

bool oneOf(int value, std::initializer_list<int> allowed)
{
    for (int a : allowed)
        if (value == a)
            return true;
    return false;
}

QString logPath;

} // namespace

// Qt 5.15's JSON parser leaks the earlier value of a key that appears twice
// when that value is an object or an array; the pairing reply can hold
// such a document. Full stacks, so the suppression sees the parser's frame.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Lines are built and handed to the writer as in the tool, but go nowhere.
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);
    logPath = QDir::tempPath() + QStringLiteral("/fuzz_exchanges-%1.zip").arg(::getpid());
    std::atexit([] { QFile::remove(logPath); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    sim::Bus &bus = sim::Bus::instance();
    bus.reset();
    auto dongle = bus.plug(sim::Interface());
    dongle->setRecording(false);
    dongle->setHardwareInfoRaw(bytes(in, 200));
    dongle->setSerialNumber(bytes(in, 64));
    dongle->setMcuVersion(bytes(in, 64));
    dongle->setPairInfo(bytes(in, 400));
    const QByteArray log = bytes(in, 4000);
    dongle->setLog(log);
    QVector<int> frameSizes;
    for (int i = in.ConsumeIntegralInRange<int>(0, 6); i > 0; --i)
        frameSizes << in.ConsumeIntegralInRange<int>(0, FRAME_PAYLOAD_MAX);
    dongle->setLogFrameSizes(frameSizes);
    dongle->setUpgradeAnswer(in.ConsumeBool() ? sim::UpgradeAnswer::Ok : sim::UpgradeAnswer::Error);
    dongle->setAnswerCount(COMMAND_UPGRADE, in.ConsumeIntegralInRange<int>(1, 2));

    HidDevice *device = HidDevice::instance();
    if (device->openDevice() != 0)
        std::abort();
    UpdateThread worker;

    // Strays left over by one exchange meet the next, as on the link.
    queueStrays(in, *dongle);
    const int upgrade = worker.requestCmdResult(COMMAND_UPGRADE, QStringLiteral("/tmp/rk1126.ini"));
    if (!oneOf(upgrade, { 0, REPLY_RESULT_ERROR }))
        std::abort();

    queueStrays(in, *dongle);
    // An earlier log stands at the target: a retrieval that fails (a data
    // frame that declares no data, from the dongle or a stray) leaves it.
    const QByteArray earlier("the earlier log");
    {
        QFile before(logPath);
        if (!before.open(QIODevice::WriteOnly | QIODevice::Truncate) || before.write(earlier) != earlier.size())
            std::abort();
    }
    bool saved = false;
    const int stream = worker.requestCmdFile(COMMAND_GET_LOG, logPath, QString(), &saved);
    QFile stored(logPath);
    if (!stored.open(QIODevice::ReadOnly))
        std::abort();
    if (stream == REPLY_FILE_END) {
        // Stray data frames count as chunks, so the file may hold more than
        // the log, but never more than the strays before the stream (at most
        // eight) could add.
        if (!saved || stored.size() > log.size() + 8 * FRAME_PAYLOAD_MAX)
            std::abort();
    } else if (stream != RESULT_FILE_READ_FAILED || saved || stored.readAll() != earlier) {
        std::abort();
    }
    stored.close();

    for (int command : { COMMAND_READ_HARDWARE_INFO, COMMAND_GET_SN, COMMAND_GET_MCU_FW })
        shapeAnswer(in, *dongle, command);
    queueStrays(in, *dongle);
    const int identity = worker.getDongleHardwareInfo();
    if (!oneOf(identity, { 0, 1 }))
        std::abort();
    const QString mac = worker.getMacAddress();
    if (mac != mac.toUpper())
        std::abort();
    (void)worker.getIdText();
    (void)worker.getMcuVersionText();
    (void)worker.getFirmwareVersion();

    shapeAnswer(in, *dongle, COMMAND_USB_READ_PAIR_INFO);
    queueStrays(in, *dongle);
    const int pairing = worker.readPairInfo();
    if (!oneOf(pairing, { 0, -1 }) || (pairing == -1 && !worker.getPairInfo().isEmpty()))
        std::abort();

    device->closeDevice();
    return 0;
}
