// Processing cost of every built plug-in, loaded through our VST 2 host as a
// real host would load it. Every <Name>.so in the plug-in directory gets two
// benchmarks: <Name>/noise (a dense signal) and <Name>/tail (an impulse, then
// the effect ringing out into silence, where denormal numbers can cost).

#include "VstHost.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int blockFrames = 512;
constexpr double sampleRateHz = 44100.0;
// Noise cycles through this many different blocks.
constexpr int noiseBlocks = 64;
// One tail run: the impulse block, then silence for this long.
constexpr double tailSeconds = 10.0;
constexpr int tailBlocks = static_cast<int>(tailSeconds * sampleRateHz / blockFrames);

//! One opened plug-in with stereo buffers of one host block.
struct Bench
{
    explicit Bench(const std::string& path) : library(path), plugin(library.open(blockFrames, sampleRateHz))
    {
        outL.assign(blockFrames, 0.0f);
        outR.assign(blockFrames, 0.0f);
        plugin->resume();
    }

    void process(const float* left, const float* right)
    {
        const float* inputs[2] = {left, right};
        float* outputs[2] = {outL.data(), outR.data()};
        plugin->process(inputs, outputs, blockFrames);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }

    morvhost::Library library;
    std::unique_ptr<morvhost::Instance> plugin;
    std::vector<float> outL, outR;
};

void report(benchmark::State& state, int64_t blocks)
{
    const int64_t frames = blocks * blockFrames;
    state.SetItemsProcessed(frames);
    // Audio seconds per CPU second: above 1 the plug-in keeps up in real time.
    state.counters["rt_factor"] =
        benchmark::Counter(static_cast<double>(frames) / sampleRateHz, benchmark::Counter::kIsRate);
}

void noise(benchmark::State& state, const std::string& path)
{
    try
    {
        Bench bench(path);
        std::mt19937 generator(12345);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> left(noiseBlocks * blockFrames), right(noiseBlocks * blockFrames);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = uniform(generator);
            right[i] = uniform(generator);
        }

        int64_t blocks = 0;
        for (auto _ : state)
        {
            const size_t offset = static_cast<size_t>(blocks % noiseBlocks) * blockFrames;
            bench.process(left.data() + offset, right.data() + offset);
            ++blocks;
        }
        report(state, blocks);
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

void tail(benchmark::State& state, const std::string& path)
{
    try
    {
        Bench bench(path);
        std::vector<float> impulse(blockFrames, 0.0f), silence(blockFrames, 0.0f);
        impulse[0] = 1.0f;

        int64_t blocks = 0;
        for (auto _ : state)
        {
            // Each run starts from a cleared effect (switching on clears it).
            state.PauseTiming();
            bench.plugin->suspend();
            bench.plugin->resume();
            state.ResumeTiming();

            bench.process(impulse.data(), impulse.data());
            for (int i = 0; i < tailBlocks; ++i)
                bench.process(silence.data(), silence.data());
            blocks += 1 + tailBlocks;
        }
        report(state, blocks);
    }
    catch (const std::exception& error)
    {
        state.SkipWithError(error.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const auto plugins = morvhost::findPlugins(MORV_PLUGIN_DIR);
    if (plugins.empty())
        std::fprintf(stderr, "no plug-ins in %s\n", MORV_PLUGIN_DIR);
    for (const auto& path : plugins)
    {
        const std::string name = std::filesystem::path(path).stem().string();
        benchmark::RegisterBenchmark((name + "/noise").c_str(), noise, path);
        benchmark::RegisterBenchmark((name + "/tail").c_str(), tail, path)->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
