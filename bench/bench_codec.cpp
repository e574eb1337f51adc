// Codec throughput: parse and build of two PUBLISH streams, and a plain memcpy of the same
// bytes as the ceiling. bench/compare_codec.sh runs this beside mqtt-packet.
//   small: 1,000,000 QoS 0 packets, topic "tele/meter/SENSOR", 60-byte JSON payload
//   large:   100,000 QoS 1 packets, same topic, 1 KiB payload
// Parsing takes the stream in 1460-byte chunks, as a TCP connection delivers it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "mqtt_parser.h"

namespace {

constexpr std::size_t ChunkSize = 1460;
const std::string Topic = "tele/meter/SENSOR";

struct TStreamShape {
    std::size_t Count;
    TMQTTQOSType Qos;
    std::string Payload;
};

std::string SmallPayload() {
    std::string s = R"({"Time":"2026-12-16T06:00:00","E320":{"power_curr":-1234}})";
    s.resize(60, ' ');
    return s;
}

std::string LargePayload() {
    std::string s;
    for (int i = 0; s.size() < 1024; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

const TStreamShape& Shape(int which) {
    static const TStreamShape small{1000000, qtAT_MOST_ONCE, SmallPayload()};
    static const TStreamShape large{100000, qtAT_LEAST_ONCE, LargePayload()};
    return which == 0 ? small : large;
}

std::uint16_t IDOf(std::size_t i) {
    return static_cast<std::uint16_t>(i % 65535 + 1);
}

// Builds all packets of a stream with our writer, appending each to aOut.
void BuildStream(TMQTTParser& p, const TStreamShape& shape, std::vector<std::uint8_t>& aOut) {
    aOut.clear();
    p.OnSend = [&aOut](TMQTTParser*, std::uint16_t, std::int32_t, TMemoryStream& s) {
        aOut.insert(aOut.end(), s.Data(), s.Data() + s.Size());
    };
    for (std::size_t i = 0; i < shape.Count; ++i)
        p.SendPublish(IDOf(i), Topic, shape.Payload, shape.Qos, false, false);
}

const std::vector<std::uint8_t>& Stream(int which) {
    static std::vector<std::uint8_t> streams[2];
    std::vector<std::uint8_t>& s = streams[which];
    if (s.empty()) {
        TMQTTParser p;
        BuildStream(p, Shape(which), s);
    }
    return s;
}

void BM_Parse(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t>& stream = Stream(which);
    TMQTTParser p;
    std::size_t packets = 0, payload = 0;
    p.OnPublish = [&](TMQTTParser*, std::uint16_t, const std::string&, const std::string& m) {
        ++packets;
        payload += m.size();
    };
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += ChunkSize)
            p.Parse(stream.data() + pos, std::min(ChunkSize, stream.size() - pos));
        benchmark::DoNotOptimize(payload);
    }
    const std::size_t expected = Shape(which).Count * static_cast<std::size_t>(state.iterations());
    if (packets != expected || payload != expected * Shape(which).Payload.size()) {
        state.SkipWithError("parse lost packets");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}

void BM_Build(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const TStreamShape& shape = Shape(which);
    const std::vector<std::uint8_t>& reference = Stream(which);
    TMQTTParser p;
    std::vector<std::uint8_t> out;
    BuildStream(p, shape, out); // touches the output's pages once, outside the timing
    for (auto _ : state) {
        BuildStream(p, shape, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != reference) {
        state.SkipWithError("build differs");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(shape.Count) * state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(reference.size()) * state.iterations());
}

// The ceiling: the same bytes copied in 1460-byte pieces into a buffer of the stream's size.
void BM_Memcpy(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t>& stream = Stream(which);
    std::vector<std::uint8_t> dst(stream.size());
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += ChunkSize)
            std::memcpy(dst.data() + pos, stream.data() + pos,
                        std::min(ChunkSize, stream.size() - pos));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(Shape(which).Count) * state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}

// Arg 0: small stream, 1: 1 KiB stream.
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
