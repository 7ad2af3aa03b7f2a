// morvhost: loads a VST 2 plug-in to show what a host sees of it, to run a
// WAV file through it, or to write a test signal to listen to it with.

#include "VstHost.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* usageText =
    "usage:\n"
    "  morvhost info PLUGIN.so\n"
    "  morvhost render PLUGIN.so IN.wav OUT.wav [--param INDEX=VALUE]... [--block N] [--rate HZ]\n"
    "  morvhost generate OUT.wav [--seconds S] [--rate HZ]\n"
    "  morvhost --help\n"
    "\n"
    "info      prints the plug-in's identity and one line per parameter:\n"
    "          index, name, label, normalised value, display text, automatable\n"
    "render    processes a stereo WAV file and writes a 32-bit float stereo WAV file;\n"
    "          VALUE is the host's normalised value 0..1, the block size defaults to\n"
    "          512 frames and the sample rate to the input file's\n"
    "generate  writes a stereo test signal (plucked tones left, right and centre,\n"
    "          then silence); 4 seconds at 44100 Hz by default\n"
    "\n"
    "exit status: 0 success, 1 failure, 2 usage error\n";

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

constexpr int defaultBlockFrames = 512;
constexpr int maxBlockFrames = 1 << 20;
// This limit and maxBlockFrames (1048576) both fit an int, so the casts after parseInteger lose
// nothing.
constexpr long maxRateHz = 2000000;
constexpr double defaultSeconds = 4.0;
constexpr double maxSeconds = 600.0;
constexpr int defaultRateHz = 44100;

//! A mistake in the command line, reported with the usage text.
struct UsageError
{
    // The struct does not derive from std::exception, so main needs its own handler for it, which
    // adds the usage text and returns a different exit status.
    std::string message;
};

// Accepts text only if strtol consumes all of it and the result lies within low..high, both
// included. "12x" fails because parsing stops at the x. Empty text needs its own test, since there
// the end pointer already stands on the terminator, as after a full parse.
long parseInteger(const std::string& text, const std::string& what, long low, long high)
{
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || text[0] == ' ' || *end != '\0' || errno != 0 || value < low || value > high)
        throw UsageError{what + " must be an integer from " + std::to_string(low) + " to "
                         + std::to_string(high) + ", not \"" + text + "\""};
    return value;
}

// The decimal counterpart of parseInteger, with the same whole-text rule. The isfinite test is
// needed for "nan", which would slip through both range comparisons because each is false for it.
double parseNumber(const std::string& text, const std::string& what, double low, double high)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || text[0] == ' ' || *end != '\0' || errno != 0 || !std::isfinite(value) || value < low
        || value > high)
    {
        // %g keeps the range short, "0 to 1", where std::to_string would print six decimals.
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        throw UsageError{what + " must be a number from " + range + ", not \"" + text + "\""};
    }
    return value;
}

//! Options after the positional arguments; every option takes one value.
class Options
{
public:
    Options(int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i)
        {
            const std::string name = argv[i];
            // The length test refuses a bare "--", which has the prefix but no name.
            if (name.size() < 3 || name.compare(0, 2, "--") != 0)
                throw UsageError{"unexpected argument \"" + name + "\""};
            if (i + 1 >= argc)
                throw UsageError{"option " + name + " needs a value"};
            // The extra increment consumes the value, whatever it looks like: in "--block --rate",
            // "--rate" becomes the value of --block. Names are not checked here; each command
            // rejects those it does not know.
            values.emplace_back(name, argv[++i]);
        }
    }

    //! Every (option, value) pair in command-line order.
    const std::vector<std::pair<std::string, std::string>>& all() const { return values; }

private:
    std::vector<std::pair<std::string, std::string>> values;
};

// needed counts the program name and the command as well, so 5 for render is reported as 3 file
// arguments.
void requirePositional(int argc, int needed, const char* command)
{
    if (argc != needed)
        throw UsageError{std::string(command) + " takes " + std::to_string(needed - 2) + " file argument"
                         + (needed - 2 == 1 ? "" : "s")};
}

// Positional arguments come first; the first argument that starts with "--"
// ends them.
int countPositional(int argc, char** argv)
{
    // Starts at the program name: "morvhost render P I O --block 64" gives 5, the index where
    // render starts reading options.
    int count = 0;
    while (count < argc && std::strncmp(argv[count], "--", 2) != 0)
        ++count;
    return count;
}

int info(int argc, char** argv)
{
    requirePositional(countPositional(argc, argv), 3, "info");
    // Three positional arguments but a larger argc means that options follow them.
    if (argc != 3)
        throw UsageError{"info takes no options"};

    // Declared before the plugin so that it is destroyed after it; an instance must be closed
    // while its library is still loaded.
    morvhost::Library library(argv[2]);
    auto plugin = library.open();

    const int32_t vendorVersion = plugin->vendorVersion();
    std::printf("effect name:    %s\n", plugin->effectName().c_str());
    std::printf("vendor:         %s\n", plugin->vendor().c_str());
    std::printf("product:        %s\n", plugin->product().c_str());
    // Shows the raw number and its three low bytes: 66051 is 0x010203 and prints as 1.2.3.
    std::printf("vendor version: %d (%d.%d.%d)\n", vendorVersion, (vendorVersion >> 16) & 0xff,
                (vendorVersion >> 8) & 0xff, vendorVersion & 0xff);
    std::printf("unique id:      %s (0x%08x)\n", plugin->uniqueIdString().c_str(),
                static_cast<uint32_t>(plugin->uniqueId()));
    std::printf("VST version:    %d\n", plugin->vstVersion());
    std::printf("inputs:         %d\n", plugin->numInputs());
    std::printf("outputs:        %d\n", plugin->numOutputs());
    std::printf("programs:       %d\n", plugin->numPrograms());
    std::printf("parameters:     %d\n", plugin->numParams());
    std::printf("%5s  %-16s  %-8s  %-8s  %-24s  %s\n", "index", "name", "label", "value", "display", "automatable");
    for (int i = 0; i < plugin->numParams(); ++i)
        std::printf("%5d  %-16s  %-8s  %8.6f  %-24s  %s\n", i, plugin->paramName(i).c_str(),
                    plugin->paramLabel(i).c_str(), static_cast<double>(plugin->getParameter(i)),
                    plugin->paramDisplay(i).c_str(), plugin->isAutomatable(i) ? "yes" : "no");
    return EXIT_SUCCESS;
}

int render(int argc, char** argv)
{
    requirePositional(countPositional(argc, argv), 5, "render");
    const Options options(argc, argv, 5);

    int blockFrames = defaultBlockFrames;
    // Zero means that no --rate was given; it cannot clash with a real value, as the parser
    // accepts 1 and up.
    int rate = 0;
    // Settings are collected first because the number of parameters is known only once the plug-in
    // is open. They are applied in command-line order, so for a repeated index the last value is
    // set last.
    std::vector<std::pair<int, float>> parameters;
    for (const auto& [name, value] : options.all())
    {
        if (name == "--block")
            blockFrames = static_cast<int>(parseInteger(value, "--block", 1, maxBlockFrames));
        else if (name == "--rate")
            rate = static_cast<int>(parseInteger(value, "--rate", 1, maxRateHz));
        else if (name == "--param")
        {
            // Splits at the first equals sign: "3=0.25" gives index 3 and value 0.25. A second
            // sign would land in the value and be refused there.
            const size_t equals = value.find('=');
            if (equals == std::string::npos)
                throw UsageError{"--param needs INDEX=VALUE, not \"" + value + "\""};
            // The upper bound keeps the index within int for the cast below.
            const long index = parseInteger(value.substr(0, equals), "parameter index", 0, 1 << 30);
            const double normalised = parseNumber(value.substr(equals + 1), "parameter value", 0.0, 1.0);
            parameters.emplace_back(static_cast<int>(index), static_cast<float>(normalised));
        }
        else
            throw UsageError{"render has no option " + name};
    }

    const std::string pluginPath = argv[2];
    const morvhost::Wav input = morvhost::readWav(argv[3], true);
    // The rate is what the plug-in is told and what the output header states; the input samples
    // are not resampled. A 44100 Hz file rendered with --rate 48000 therefore goes in frame for
    // frame as if recorded at 48000 Hz.
    if (rate == 0)
        rate = input.sampleRate;

    morvhost::Library library(pluginPath);
    auto plugin = library.open(blockFrames, rate);
    for (const auto& [index, normalised] : parameters)
    {
        // Negative indices were already refused while parsing. This is a HostError, not a
        // UsageError, so the usage text is not printed.
        if (index >= plugin->numParams())
            throw morvhost::HostError("unknown parameter index " + std::to_string(index) + ": " + pluginPath
                                      + " has " + std::to_string(plugin->numParams()) + " parameters (0 to "
                                      + std::to_string(plugin->numParams() - 1) + ")");
        plugin->setParameter(index, normalised);
    }
    // Comes after the parameters, so the effect is switched on with them already set, and before
    // any audio is processed.
    plugin->resume();

    morvhost::Wav output;
    output.sampleRate = rate;
    plugin->processStereo(input.left, input.right, output.left, output.right);
    morvhost::writeWav(argv[4], output);
    return EXIT_SUCCESS;
}

// A plucked string: a few harmonics, the higher ones dying away faster.
float pluck(double frequency, double t)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double decaySeconds = 0.25;
    constexpr double attackSeconds = 0.002; // softens the onset click
    double sum = 0.0;
    double amplitude = 1.0;
    for (int harmonic = 1; harmonic <= 4; ++harmonic)
    {
        // Harmonic n decays with a time constant of 0.25/n seconds, so the fourth fades in 0.0625
        // s. Its amplitude halves at each step: 1, 0.5, 0.25, 0.125.
        sum += amplitude * std::sin(2.0 * pi * frequency * harmonic * t) * std::exp(-t * harmonic / decaySeconds);
        amplitude *= 0.5;
    }
    // A linear ramp: 0.5 at 1 ms, full level from 2 ms on.
    const double attack = t < attackSeconds ? t / attackSeconds : 1.0;
    // Dividing by the sum keeps the result within -1..1 for any t from zero up.
    return static_cast<float>(sum * attack / 1.875); // 1.875: the harmonics' amplitudes summed
}

int generate(int argc, char** argv)
{
    requirePositional(countPositional(argc, argv), 3, "generate");
    const Options options(argc, argv, 3);

    double seconds = defaultSeconds;
    int rate = defaultRateHz;
    for (const auto& [name, value] : options.all())
    {
        if (name == "--seconds")
        {
            seconds = parseNumber(value, "--seconds", 0.0, maxSeconds);
            // parseNumber's lower bound is inclusive, so zero has to be excluded here.
            if (seconds <= 0.0)
                throw UsageError{"--seconds must be above 0"};
        }
        else if (name == "--rate")
            rate = static_cast<int>(parseInteger(value, "--rate", 1, maxRateHz));
        else
            throw UsageError{"generate has no option " + name};
    }

    // Notes in the first half, the second half left silent so that tails
    // (echoes, reverberation) can be heard on their own.
    struct Note
    {
        double frequency;
        // Gains per channel; a zero keeps the note out of that side.
        float left, right;
    };
    static constexpr Note notes[] = {
        {220.00, 0.4f, 0.0f}, {261.63, 0.0f, 0.4f}, {329.63, 0.4f, 0.0f},
        {392.00, 0.0f, 0.4f}, {440.00, 0.3f, 0.3f}, {329.63, 0.3f, 0.3f},
    };
    constexpr double noteSpacingSeconds = 0.3;

    // Rounds to the nearest frame: 4 s at 44100 Hz gives 176400. A duration below half a frame
    // gives an empty signal.
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    const double notesEnd = 0.5 * seconds;
    morvhost::Wav wav;
    wav.sampleRate = rate;
    wav.left.assign(frames, 0.0f);
    wav.right.assign(frames, 0.0f);
    for (size_t n = 0; n < sizeof notes / sizeof notes[0]; ++n)
    {
        const double onset = static_cast<double>(n) * noteSpacingSeconds;
        // Short signals drop the later notes. With 4 s the notes end at 2 s and all six start, the
        // last at 1.5 s; with 1 s only those at 0 and 0.3 s do.
        if (onset >= notesEnd)
            break;
        // Takes the first frame not before the onset. At 11025 Hz the second note falls on 3307.5
        // and starts at frame 3308; rounding down would hand pluck a negative time.
        for (size_t i = static_cast<size_t>(std::ceil(onset * rate)); i < frames; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            // Cuts off a note that is still ringing, so the second half stays silent.
            if (t >= notesEnd)
                break;
            const float sample = pluck(notes[n].frequency, t - onset);
            // Added rather than assigned, because earlier notes are still fading when the next one
            // starts.
            wav.left[i] += notes[n].left * sample;
            wav.right[i] += notes[n].right * sample;
        }
    }
    morvhost::writeWav(argv[2], wav);
    return EXIT_SUCCESS;
}

} // namespace

// Picks the command and turns exceptions into exit statuses. Commands receive the whole argv, so
// their file arguments start at index 2. Catching here also unwinds their locals, which closes an
// open effect and its library before the message is printed.
int main(int argc, char** argv)
{
    try
    {
        if (argc < 2)
            throw UsageError{"no command given"};
        const std::string command = argv[1];
        if (command == "--help" || command == "-h" || command == "help")
        {
            // Requested help goes to stdout with status 0; after a mistake the same text goes to
            // stderr with status 2.
            std::fputs(usageText, stdout);
            return EXIT_SUCCESS;
        }
        if (command == "info")
            return info(argc, argv);
        if (command == "render")
            return render(argc, argv);
        if (command == "generate")
            return generate(argc, argv);
        throw UsageError{"unknown command \"" + command + "\""};
    }
    catch (const UsageError& error)
    {
        std::fprintf(stderr, "morvhost: %s\n\n%s", error.message.c_str(), usageText);
        return exitUsage;
    }
    catch (const std::exception& error)
    {
        // Covers HostError as well as standard library failures such as running out of memory.
        std::fprintf(stderr, "morvhost: error: %s\n", error.what());
        return exitFailure;
    }
}
