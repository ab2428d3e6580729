// fluxmender-usbmon converting captures of 16 MiB to 512 MiB: its peak
// resident memory (the child's, from wait4) stays the same whatever the
// capture's size, since both passes read one record at a time and the
// recorder writes its lines out in blocks; and its pace in MB of capture per
// second. The capture is an upgrade's stream as usbmon logs it (64-byte
// headers): 1024-byte data frames written to the dongle, an answer now and
// then, a mouse on another bus in between.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Times an external converter on synthetic captures and reports its memory and speed as benchmark
// counters. For each size the benchmark writes one capture into a temporary directory, outside the
// timed loop, then forks and executes the converter on it. Packets are built in memory field by
// field, wrapped in a pcap record header and appended to the file. A failed write or conversion
// ends that size's run with an error instead of figures.
constexpr int Frame = 1024;
constexpr int FramesPerAnswer = 16;

// The width written is sizeof(T), so callers name T explicitly: put<uint16_t>(out, 2) appends the
// bytes 02 00.
template <typename T> void put(QByteArray &out, T value)
{
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// The fields before the data must add up to 64 bytes; appending them one by one keeps struct
// padding out. length is passed apart from data because a completed write reports 1024 bytes
// transferred yet carries none.
QByteArray usbmonRecord(uint64_t urb, char type, uint8_t endpoint, uint8_t device, uint16_t bus, long long t,
    const QByteArray &data, uint32_t length)
{
    QByteArray out;
    put<uint64_t>(out, urb);
    out.append(type);
    out.append(char(1)); // interrupt
    out.append(char(endpoint));
    out.append(char(device));
    put<uint16_t>(out, bus);
    out.append('-');
    // Zero marks data as present; otherwise the endpoint's top bit (0x80, input) picks the
    // direction sign.
    out.append(data.isEmpty() ? (endpoint & 0x80 ? '<' : '>') : '\0');
    put<int64_t>(out, t / 1000000);
    put<int32_t>(out, int32_t(t % 1000000));
    put<int32_t>(out, type == 'S' ? -115 : 0);
    put<uint32_t>(out, length);
    put<uint32_t>(out, uint32_t(data.size()));
    out.append(QByteArray(8, '\0'));
    out.append(QByteArray(16, '\0'));
    out.append(data);
    return out;
}

// Both lengths are the packet's full size, as nothing is cut off. A data frame takes 16 + 64 +
// 1024 = 1104 bytes in the file.
void pcapRecord(QFile &file, long long t, const QByteArray &packet)
{
    QByteArray head;
    put<uint32_t>(head, uint32_t(t / 1000000));
    put<uint32_t>(head, uint32_t(t % 1000000));
    put<uint32_t>(head, uint32_t(packet.size()));
    put<uint32_t>(head, uint32_t(packet.size()));
    file.write(head);
    file.write(packet);
}

bool writeCapture(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray header;
    put<uint32_t>(header, 0xA1B2C3D4);
    put<uint16_t>(header, 2);
    put<uint16_t>(header, 4);
    put<int32_t>(header, 0);
    put<uint32_t>(header, 0);
    put<uint32_t>(header, 262144);
    put<uint32_t>(header, 220);
    file.write(header);
    QByteArray frame(Frame, '\0');
    frame[0] = 0x12;
    frame[4] = 0x0B;
    frame[5] = 0x10;
    QByteArray answer(Frame, '\0');
    answer[0] = 0x12;
    answer[8] = 0x0A;
    answer[9] = 0x02;
    long long t = 1767170000LL * 1000000;
    uint64_t urb = 0xFFFF888100000000ull;
    // The size is checked only between rounds, so the file can end slightly past the requested
    // bytes.
    for (long long n = 0; file.pos() < bytes; ++n) {
        // The modulo keeps the index within 48 to 1020: i = 976 wraps back to 48. The first 48
        // bytes stay fixed while the payload varies with n.
        for (int i = 0; i < Frame; i += 4)
            frame[48 + (i % 976)] = char(n + i);
        pcapRecord(file, t, usbmonRecord(++urb, 'S', 0x01, 7, 3, t, frame, Frame));
        pcapRecord(file, t + 40, usbmonRecord(urb, 'C', 0x01, 7, 3, t + 40, QByteArray(), Frame));
        if (n % FramesPerAnswer == 0) {
            // The answer's URB completes and is then submitted again under the same id.
            pcapRecord(file, t + 60, usbmonRecord(0xFFFF8881000F0000ull, 'C', 0x81, 7, 3, t + 60, answer, Frame));
            pcapRecord(file, t + 62, usbmonRecord(0xFFFF8881000F0000ull, 'S', 0x81, 7, 3, t + 62, QByteArray(), Frame));
            pcapRecord(
                file, t + 70, usbmonRecord(0xFFFF8882000F0000ull, 'C', 0x81, 2, 1, t + 70, QByteArray(4, 'm'), 4));
        }
        // The step exceeds the largest offset above (70), so timestamps keep rising across rounds.
        t += 125;
    }
    return file.error() == QFile::NoError;
}

// Runs the converter; its peak resident memory in KiB, or -1.
long runConverter(const QString &capture, const QString &output)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const QByteArray in = capture.toLocal8Bit();
        const QByteArray out = output.toLocal8Bit();
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(FLUX_USBMON, FLUX_USBMON, in.constData(), out.constData(), static_cast<char *>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent, and 127 makes the parent return -1.
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    // wait4 reports this child's usage alone, so an earlier, larger run cannot raise the figure.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void BM_ConvertCapture(benchmark::State &state)
{
    const qint64 size = state.range(0) * 1024 * 1024;
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("capture.pcap"));
    const QString output = dir.filePath(QStringLiteral("capture.jsonl"));
    if (!dir.isValid() || !writeCapture(capture, size)) {
        state.SkipWithError("cannot write the capture");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const long kib = runConverter(capture, output);
        if (kib < 0) {
            state.SkipWithError("fluxmender-usbmon failed");
            return;
        }
        peak = std::max(peak, kib);
    }
    state.counters["peak_MiB"] = double(peak) / 1024.0;
    // kIsRate divides by the elapsed time; the file's real size is used, not the nominal one.
    state.counters["capture_MB/s"] = benchmark::Counter(
        double(QFile(capture).size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

// Wall time is needed because the work happens in a child process, outside this process's CPU
// time.
BENCHMARK(BM_ConvertCapture)->Arg(16)->Arg(128)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
