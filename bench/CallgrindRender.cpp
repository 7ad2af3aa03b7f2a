// Renders stereo noise through one plug-in with our VST 2 host, or runs the
// shell's mix alone, for counting instructions under callgrind. Collection
// is switched on only around the measured calls, so loading, opening and
// the signal's generation do not count. Run it with
//   valgrind --tool=callgrind --collect-atstart=no morv_callgrind ...
// (bench/callgrind.sh does this for every plug-in). Outside valgrind it
// simply renders.

#include "BlockCursor.h"
#include "VstHost.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int blockFrames = 512;
constexpr double sampleRateHz = 44100.0;
// The noise cycles through this many different blocks.
constexpr int noiseBlocks = 64;

constexpr const char* usageText =
    "usage:\n"
    "  morv_callgrind PLUGIN.so SECONDS [PROGRAM]\n"
    "                    processes SECONDS of noise (44.1 kHz, 512-frame blocks) with\n"
    "                    the first program, or with PROGRAM through the plug-in's test\n"
    "                    build, whose last parameter selects it\n"
    "  morv_callgrind --programs PLUGIN.so\n"
    "                    prints how many programs the test build PLUGIN.so selects\n"
    "  morv_callgrind --mix FRAMES        mixes FRAMES stereo frames as the shell does\n";

std::vector<float> noise(size_t frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> signal(frames);
    for (float& s : signal)
        s = uniform(generator);
    return signal;
}

//! The test build's program selector is its last parameter, 0 .. programs - 1;
//! the framework shows its largest value as a whole number.
int programCount(morvhost::Instance& plugin)
{
    const int selector = plugin.numParams() - 1;
    plugin.setParameter(selector, 1.0f);
    const int count = std::atoi(plugin.paramDisplay(selector).c_str()) + 1;
    plugin.setParameter(selector, 0.0f);
    return count;
}

int countPrograms(const std::string& path)
{
    morvhost::Library library(path);
    auto plugin = library.open(blockFrames, sampleRateHz);
    std::printf("%d\n", programCount(*plugin));
    return 0;
}

int render(const std::string& path, double seconds, int program)
{
    morvhost::Library library(path);
    auto plugin = library.open(blockFrames, sampleRateHz);
    plugin->resume();
    const std::vector<float> left = noise(noiseBlocks * blockFrames, 1);
    const std::vector<float> right = noise(noiseBlocks * blockFrames, 2);
    std::vector<float> outL(blockFrames), outR(blockFrames);
    if (program >= 0)
    {
        const int programs = programCount(*plugin);
        if (program >= programs)
        {
            std::fprintf(stderr, "morv_callgrind: %s selects programs 0 to %d\n", path.c_str(), programs - 1);
            return 2;
        }
        plugin->setParameter(plugin->numParams() - 1,
                             programs > 1 ? static_cast<float>(program) / static_cast<float>(programs - 1) : 0.0f);
        // The load is applied at the next block: not counted.
        const float* inputs[2] = {left.data(), right.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        plugin->process(inputs, outputs, blockFrames);
    }
    const long blocks = static_cast<long>(seconds * sampleRateHz / blockFrames);
    for (long b = 0; b < blocks; ++b)
    {
        const size_t offset = static_cast<size_t>(b % noiseBlocks) * blockFrames;
        const float* inputs[2] = {left.data() + offset, right.data() + offset};
        float* outputs[2] = {outL.data(), outR.data()};
        CALLGRIND_TOGGLE_COLLECT;
        plugin->process(inputs, outputs, blockFrames);
        CALLGRIND_TOGGLE_COLLECT;
    }
    std::printf("%ld blocks of %d frames\n", blocks, blockFrames);
    return 0;
}

int mix(long frames)
{
    const std::vector<float> inL = noise(blockFrames, 1), inR = noise(blockFrames, 2);
    const std::vector<float> wetL = noise(blockFrames, 3), wetR = noise(blockFrames, 4);
    std::vector<float> outL(blockFrames), outR(blockFrames);
    for (long done = 0; done < frames; done += blockFrames)
    {
        CALLGRIND_TOGGLE_COLLECT;
        BlockCursor::mix(inL.data(), wetL.data(), outL.data(), blockFrames);
        BlockCursor::mix(inR.data(), wetR.data(), outR.data(), blockFrames);
        CALLGRIND_TOGGLE_COLLECT;
    }
    std::printf("%ld frames\n", (frames + blockFrames - 1) / blockFrames * blockFrames);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fputs(usageText, stderr);
        return 2;
    }
    try
    {
        const std::string first = argv[1];
        if (first == "--mix" && argc == 3)
            return mix(std::atol(argv[2]));
        if (first == "--programs" && argc == 3)
            return countPrograms(argv[2]);
        return render(first, std::atof(argv[2]), argc == 4 ? std::atoi(argv[3]) : -1);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "morv_callgrind: %s\n", error.what());
        return 1;
    }
}
