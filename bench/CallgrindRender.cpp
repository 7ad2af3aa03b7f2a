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
    "  morv_callgrind PLUGIN.so SECONDS   processes SECONDS of noise (program 0,\n"
    "                                     44.1 kHz, 512-frame blocks)\n"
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

int render(const std::string& path, double seconds)
{
    morvhost::Library library(path);
    auto plugin = library.open(blockFrames, sampleRateHz);
    plugin->resume();
    const std::vector<float> left = noise(noiseBlocks * blockFrames, 1);
    const std::vector<float> right = noise(noiseBlocks * blockFrames, 2);
    std::vector<float> outL(blockFrames), outR(blockFrames);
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
    if (argc != 3)
    {
        std::fputs(usageText, stderr);
        return 2;
    }
    try
    {
        const std::string first = argv[1];
        if (first == "--mix")
            return mix(std::atol(argv[2]));
        return render(first, std::atof(argv[2]));
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "morv_callgrind: %s\n", error.what());
        return 1;
    }
}
