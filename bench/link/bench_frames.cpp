// Cost of building and of reading one 1024-byte frame.
#include "CommandPacket.h"
#include "Protocol.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

std::vector<unsigned char> payloadOf(int size)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    // The cast keeps the low byte: i = 8 gives 255, while i = 9 gives 286, stored as 30.
    for (int i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 31 + 7);
    return bytes;
}

void encode(benchmark::State &state)
{
    const auto bytes = payloadOf(static_cast<int>(state.range(0)));
    CommandPacket packet;
    packet.reportId = REPORT_ID;
    packet.command = COMMAND_WRITE_FILE_DATA;
    // The packet points into the vector's storage, so bytes must stay alive and unresized through
    // the loop; for size 0 the pointer may be null.
    packet.payload = bytes.data();
    packet.length = static_cast<int>(bytes.size());
    std::array<unsigned char, FRAME_SIZE> frame;
    for (auto _ : state) {
        encodeFrame(packet, frame.data());
        benchmark::DoNotOptimize(frame.data());
        // Makes the compiler assume the frame's memory is read, so it cannot drop the writes of a
        // pass.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // Counts whole frames whatever the payload, so the byte rates for Arg(0) and Arg(976) compare
    // directly.
    state.SetBytesProcessed(state.iterations() * FRAME_SIZE);
}

void decode(benchmark::State &state)
{
    const auto bytes = payloadOf(static_cast<int>(state.range(0)));
    CommandPacket request;
    request.reportId = REPORT_ID;
    request.reply = REPLY_FILE_DATA;
    request.payload = bytes.data();
    request.length = static_cast<int>(bytes.size());
    std::array<unsigned char, FRAME_SIZE> frame;
    // Built once before the timed loop, so that only decoding is measured.
    encodeFrame(request, frame.data());
    CommandPacket packet;
    for (auto _ : state) {
        decodeFrame(frame.data(), FRAME_SIZE, packet);
        benchmark::DoNotOptimize(packet.payload);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * FRAME_SIZE);
}

} // namespace

// Each Arg is a payload length in bytes, read through state.range(0).
BENCHMARK(encode)->Arg(0)->Arg(976);
BENCHMARK(decode)->Arg(0)->Arg(10)->Arg(976);

BENCHMARK_MAIN();
