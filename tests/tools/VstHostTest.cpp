// Tests of our VST 2 host: the library and the morvhost tool.

#include "ProbePlugin.h"

#include "Misc/TempDir.h"
#include "VstHost.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using morvhost::HostError;
using morvhost::Instance;
using morvhost::Library;

namespace {

// The stand-in plug-ins of ProbePlugin.cpp.
std::string probePath(const std::string& name)
{
    return (fs::path(MORV_PROBE_DIR) / (name + "-plugin.so")).string();
}

std::string firstRealPlugin()
{
    const auto plugins = morvhost::findPlugins(MORV_PLUGIN_DIR);
    return plugins.empty() ? std::string() : plugins.front();
}

std::vector<float> noise(size_t frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(frames);
    for (float& s : samples)
        s = uniform(generator);
    return samples;
}

//! A fresh directory for the files a test writes, removed afterwards.
class HostFiles : public ::testing::Test
{
protected:
    std::string file(const std::string& name) const { return files / name; }

    void writeText(const std::string& name, const std::string& text) const { writeFile(file(name), text); }

    // Writes through libsndfile directly, so that readWav is checked against
    // another writer than its own.
    void writeSound(const std::string& name, int format, int channels, int rate, const std::vector<float>& interleaved) const
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* sound = sf_open(file(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
        EXPECT_EQ(sf_writef_float(sound, interleaved.data(), frames), frames);
        sf_close(sound);
    }

    TempDir files;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// ---------------------------------------------------------------------------
// Loading

struct BadLibraryCase
{
    const char* name;
    std::string path;
    const char* messagePart; // what the message must say
};

class LibraryErrors : public HostFiles
{
};

// A host that crashes or reports something vague on a file that is not a
// plug-in sends its user hunting.
TEST_F(LibraryErrors, FilesThatAreNotPluginsAreRefusedClearly)
{
    writeText("notes.so", "this is not a shared library\n");
    const BadLibraryCase cases[] = {
        {"missing file", file("absent.so"), "not found"},
        {"directory", files.path, "not a regular file"},
        {"text file", file("notes.so"), "not a loadable shared library"},
        {"library without entry", "/usr/lib/x86_64-linux-gnu/libm.so.6", "exports neither VSTPluginMain nor main"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            Library library(c.path);
            ADD_FAILURE() << "loaded " << c.path;
        }
        catch (const HostError& error)
        {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
            EXPECT_NE(message.find(c.path), std::string::npos) << message;
        }
    }
}

// An entry point that returns nothing or something that is not an effect
// must not be called into.
TEST(LibraryOpen, EntryWithoutAUsableEffectIsRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"nullentry", "returned no effect"},
        {"badmagic", "wrong magic number 0x12345678"},
    };
    for (const auto& [name, messagePart] : cases)
    {
        SCOPED_TRACE(name);
        Library library(probePath(name));
        try
        {
            library.open();
            ADD_FAILURE() << "opened " << name;
        }
        catch (const HostError& error)
        {
            EXPECT_NE(std::string(error.what()).find(messagePart), std::string::npos) << error.what();
        }
    }
}

// ---------------------------------------------------------------------------
// The host callback and the dispatcher, seen from the probe

intptr_t query(Instance& instance, ProbeQuery what, int offset = 0)
{
    return instance.dispatch(probeOpcodeQuery, what + offset);
}

// A plug-in builds its working state from what the callback reports while it
// is created; a wrong or missing answer there gives it the wrong rate.
TEST(HostCallback, ReportsVersionRateAndBlockSizeFromTheStart)
{
    Library library(probePath("probe"));
    auto instance = library.open(256, 48000.0);
    EXPECT_EQ(query(*instance, queryHostVersion), 2400);
    EXPECT_EQ(query(*instance, queryEntryRate), 48000);
    EXPECT_EQ(query(*instance, queryCreateRate), 48000);
    EXPECT_EQ(query(*instance, queryCreateBlock), 256);
    EXPECT_EQ(query(*instance, querySetRate), 48000);
    EXPECT_EQ(query(*instance, querySetBlock), 256);
    EXPECT_EQ(query(*instance, queryOn), 0) << "open must not switch the effect on";
}

// With two effects open, each must hear its own rate and block size, also
// after a change made to one of them.
TEST(HostCallback, AnswersEachInstanceWithItsOwnValues)
{
    Library library(probePath("probe"));
    auto a = library.open(512, 44100.0);
    auto b = library.open(128, 96000.0);
    a->setBlockSize(1024);
    a->setSampleRate(88200.0);
    EXPECT_EQ(query(*a, querySetBlock), 1024);
    EXPECT_EQ(query(*a, querySetRate), 88200);
    a->resume();
    b->resume();
    EXPECT_EQ(query(*a, queryResumeBlock), 1024);
    EXPECT_EQ(query(*a, queryResumeRate), 88200);
    EXPECT_EQ(query(*b, queryResumeBlock), 128);
    EXPECT_EQ(query(*b, queryResumeRate), 96000);
}

// Closing must switch a running effect off first and then destroy it, or the
// plug-in leaks its effect.
TEST(InstanceLifetime, CloseSuspendsThenDestroys)
{
    Library library(probePath("probe"));
    auto keeper = library.open();
    {
        auto running = library.open();
        running->resume();
        EXPECT_EQ(query(*keeper, queryLiveProbes), 2);
    }
    EXPECT_EQ(query(*keeper, queryLiveProbes), 1);
    EXPECT_EQ(query(*keeper, queryDestroyedOn), 0);
}

// Plug-ins may fill a text field to its nominal length without a terminator.
TEST(InstanceText, FieldFilledToItsLengthIsReadWhole)
{
    Library library(probePath("probe"));
    auto instance = library.open();
    EXPECT_EQ(instance->paramName(0), probeLongName);
    EXPECT_EQ(instance->paramName(1), "Gain");
    EXPECT_EQ(instance->effectName(), "Probe");
    EXPECT_EQ(instance->uniqueIdString(), "PrbE");
}

// A parameter index the effect does not have would reach into whatever the
// plug-in keeps behind its table.
TEST(InstanceParameters, IndexOutsideTheEffectIsRefused)
{
    Library library(probePath("probe"));
    auto instance = library.open();
    EXPECT_THROW(instance->paramName(2), HostError);
    EXPECT_THROW(instance->paramLabel(-1), HostError);
    EXPECT_THROW(instance->paramDisplay(2), HostError);
    EXPECT_THROW(instance->isAutomatable(2), HostError);
    EXPECT_THROW(instance->getParameter(2), HostError);
    EXPECT_THROW(instance->setParameter(-1, 0.5f), HostError);
    instance->setParameter(1, 0.25f);
    EXPECT_EQ(instance->getParameter(1), 0.25f);
}

// processStereo must never hand the effect more than one host block and must
// put every block's output where its input came from.
TEST(ProcessStereo, SplitsIntoHostBlocksAndKeepsSamplesInPlace)
{
    struct Case
    {
        int block;
        size_t length;
        std::vector<int32_t> calls;
    };
    const Case cases[] = {
        {100, 0, {}},
        {100, 1, {1}},
        {100, 100, {100}},
        {100, 250, {100, 100, 50}},
        {64, 192, {64, 64, 64}},
        {512, 1000, {512, 488}},
    };
    Library library(probePath("probe"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE("block " + std::to_string(c.block) + ", length " + std::to_string(c.length));
        auto instance = library.open(c.block);
        const auto left = noise(c.length, 1);
        const auto right = noise(c.length, 2);
        std::vector<float> outL(3, 9.0f), outR;
        instance->processStereo(left, right, outL, outR);

        ASSERT_EQ(query(*instance, queryProcessCalls), static_cast<intptr_t>(c.calls.size()));
        for (size_t i = 0; i < c.calls.size(); ++i)
            EXPECT_EQ(query(*instance, queryProcessCount, static_cast<int>(i)), c.calls[i]) << "call " << i;
        ASSERT_EQ(outL.size(), c.length);
        ASSERT_EQ(outR.size(), c.length);
        for (size_t i = 0; i < c.length; ++i)
        {
            ASSERT_EQ(outL[i], 2.0f * left[i]) << "frame " << i;
            ASSERT_EQ(outR[i], 2.0f * right[i]) << "frame " << i;
        }
    }
}

// Left and right of different lengths have no meaning as one stereo signal.
TEST(ProcessStereo, UnequalChannelsAreRefused)
{
    Library library(probePath("probe"));
    auto instance = library.open();
    std::vector<float> outL, outR;
    EXPECT_THROW(instance->processStereo(noise(10, 1), noise(11, 2), outL, outR), HostError);
}

// ---------------------------------------------------------------------------
// WAV files

class WavFiles : public HostFiles
{
};

// Every sample, including values beyond full scale, must come back exactly:
// the renders are compared sample by sample.
TEST_F(WavFiles, FloatStereoRoundTripIsExact)
{
    morvhost::Wav wav;
    wav.sampleRate = 48000;
    wav.left = noise(1001, 3);
    wav.right = noise(1001, 4);
    wav.left[10] = 3.5f;
    wav.right[20] = -1e-30f;
    morvhost::writeWav(file("out.wav"), wav);

    const morvhost::Wav back = morvhost::readWav(file("out.wav"));
    EXPECT_EQ(back.sampleRate, 48000);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.left, wav.left);
    EXPECT_EQ(back.right, wav.right);
}

// A mono file has no right channel to process: refused where stereo is
// required, duplicated where mono is allowed.
TEST_F(WavFiles, MonoFileNeedsPermission)
{
    const std::vector<float> samples = {0.5f, -0.25f, 0.125f};
    writeSound("mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050, samples);
    try
    {
        morvhost::readWav(file("mono.wav"));
        ADD_FAILURE() << "read a mono file as stereo";
    }
    catch (const HostError& error)
    {
        EXPECT_NE(std::string(error.what()).find("stereo"), std::string::npos) << error.what();
    }
    const morvhost::Wav wav = morvhost::readWav(file("mono.wav"), false);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 22050);
    EXPECT_EQ(wav.left, samples);
    EXPECT_EQ(wav.right, samples);
}

// Anything that is not a mono or stereo WAV file must fail with a message,
// not produce a render of garbage.
TEST_F(WavFiles, OtherFilesAreRefused)
{
    writeText("text.wav", "RIFF? no, just text\n");
    writeSound("sound.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, {0.0f, 0.0f, 0.5f, 0.5f});
    writeSound("three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100, {0.0f, 0.1f, 0.2f});
    const std::pair<const char*, const char*> cases[] = {
        {"absent.wav", "cannot read"},
        {"text.wav", "cannot read"},
        {"sound.aiff", "not a WAV file"},
        {"three.wav", "3 channels"},
    };
    for (const auto& [name, messagePart] : cases)
    {
        SCOPED_TRACE(name);
        for (bool requireStereo : {true, false})
        {
            try
            {
                morvhost::readWav(file(name), requireStereo);
                ADD_FAILURE() << "read " << name;
            }
            catch (const HostError& error)
            {
                EXPECT_NE(std::string(error.what()).find(messagePart), std::string::npos) << error.what();
            }
        }
    }
    morvhost::Wav uneven;
    uneven.left.resize(3);
    uneven.right.resize(2);
    EXPECT_THROW(morvhost::writeWav(file("uneven.wav"), uneven), HostError);
    EXPECT_THROW(morvhost::writeWav(file("no/such/dir.wav"), morvhost::Wav{}), HostError);
}

// ---------------------------------------------------------------------------
// morvhost

struct CommandResult
{
    int status = -1;
    std::string out, err;
};

class Cli : public HostFiles
{
protected:
    CommandResult run(const std::string& arguments) const
    {
        const std::string outFile = file("stdout.txt"), errFile = file("stderr.txt");
        const std::string command = quoted(MORV_HOST_TOOL) + " " + arguments + " >" + quoted(outFile) + " 2>"
                                    + quoted(errFile);
        const int raw = std::system(command.c_str());
        CommandResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(outFile);
        result.err = slurp(errFile);
        return result;
    }

    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void writeStereo(const std::string& name, size_t frames, int rate = 44100) const
    {
        morvhost::Wav wav;
        wav.sampleRate = rate;
        wav.left = noise(frames, 5);
        wav.right = noise(frames, 6);
        morvhost::writeWav(file(name), wav);
    }
};

// Scripts rely on the exit status: every mistake must fail, with a message
// on standard error and nothing half-written.
TEST_F(Cli, MistakesFailWithAMessage)
{
    writeStereo("in.wav", 100);
    writeText("text.so", "not a plug-in\n");
    writeSound("mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, std::vector<float>(10));
    const std::string probe = quoted(probePath("probe"));
    const std::string in = quoted(file("in.wav"));
    const std::string out = quoted(file("out.wav"));
    struct Case
    {
        const char* name;
        std::string arguments;
        int status;
        const char* messagePart;
    };
    const Case cases[] = {
        {"no command", "", 2, "no command"},
        {"unknown command", "play x", 2, "unknown command"},
        {"info without file", "info", 2, "info takes 1 file argument"},
        {"info with two files", "info a b", 2, "info takes 1 file argument"},
        {"missing plug-in", "info " + quoted(file("absent.so")), 1, "not found"},
        {"text as plug-in", "info " + quoted(file("text.so")), 1, "not a loadable shared library"},
        {"library as plug-in", "info /usr/lib/x86_64-linux-gnu/libm.so.6", 1, "exports neither"},
        {"render missing output", "render " + probe + " " + in, 2, "render takes 3 file arguments"},
        {"render mono input", "render " + probe + " " + quoted(file("mono.wav")) + " " + out, 1, "stereo"},
        {"render unreadable input", "render " + probe + " " + quoted(file("text.so")) + " " + out, 1, "cannot read"},
        {"render unknown parameter", "render " + probe + " " + in + " " + out + " --param 2=0.5", 1,
         "unknown parameter index 2"},
        {"render value above 1", "render " + probe + " " + in + " " + out + " --param 0=1.5", 2, "parameter value"},
        {"render value not a number", "render " + probe + " " + in + " " + out + " --param 0=nan", 2,
         "parameter value"},
        {"render parameter without value", "render " + probe + " " + in + " " + out + " --param 0", 2, "INDEX=VALUE"},
        {"render negative index", "render " + probe + " " + in + " " + out + " --param -1=0.5", 2, "parameter index"},
        {"render block zero", "render " + probe + " " + in + " " + out + " --block 0", 2, "--block"},
        {"render block text", "render " + probe + " " + in + " " + out + " --block 12x", 2, "--block"},
        {"render rate fraction", "render " + probe + " " + in + " " + out + " --rate 44100.5", 2, "--rate"},
        {"render option without value", "render " + probe + " " + in + " " + out + " --block", 2, "needs a value"},
        {"render unknown option", "render " + probe + " " + in + " " + out + " --gain 2", 2, "no option --gain"},
        {"render stray argument", "render " + probe + " " + in + " " + out + " --block 64 extra", 2, "unexpected"},
        {"render unwritable output", "render " + probe + " " + in + " " + quoted(file("no/dir/out.wav")), 1,
         "cannot write"},
        {"generate seconds zero", "generate " + out + " --seconds 0", 2, "--seconds"},
        {"generate rate text", "generate " + out + " --rate fast", 2, "--rate"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandResult result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.messagePart), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(file("out.wav")));
    }
}

// The unknown-index check must use the real plug-in's count, not a guess.
TEST_F(Cli, UnknownParameterOfARealPluginFails)
{
    const std::string plugin = firstRealPlugin();
    if (plugin.empty())
        GTEST_SKIP() << "no plug-in built in " << MORV_PLUGIN_DIR;
    Library library(plugin);
    const int count = library.open()->numParams();
    writeStereo("in.wav", 1000);
    const std::string common = "render " + quoted(plugin) + " " + quoted(file("in.wav")) + " " + quoted(file("out.wav"));

    const CommandResult unknown = run(common + " --param " + std::to_string(count) + "=0.5");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown parameter index " + std::to_string(count)), std::string::npos) << unknown.err;
    EXPECT_FALSE(fs::exists(file("out.wav")));

    const CommandResult last = run(common + " --param " + std::to_string(count - 1) + "=0.5");
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_TRUE(fs::exists(file("out.wav")));
}

// render must give exactly what a host gets that makes the same calls:
// parameters, block size, rate and switching on.
TEST_F(Cli, RenderMatchesTheLibrary)
{
    const std::string plugin = firstRealPlugin();
    if (plugin.empty())
        GTEST_SKIP() << "no plug-in built in " << MORV_PLUGIN_DIR;
    constexpr int frames = 30000;
    constexpr int rate = 48000;
    constexpr int block = 100;
    writeStereo("in.wav", frames, rate);
    const CommandResult result = run("render " + quoted(plugin) + " " + quoted(file("in.wav")) + " " + quoted(file("out.wav"))
                           + " --param 0=0.25 --block " + std::to_string(block));
    ASSERT_EQ(result.status, 0) << result.err;

    const morvhost::Wav input = morvhost::readWav(file("in.wav"));
    const morvhost::Wav rendered = morvhost::readWav(file("out.wav"));
    EXPECT_EQ(rendered.sampleRate, rate);
    Library library(plugin);
    auto instance = library.open(block, rate);
    instance->setParameter(0, 0.25f);
    instance->resume();
    std::vector<float> left, right;
    instance->processStereo(input.left, input.right, left, right);
    EXPECT_EQ(rendered.left, left);
    EXPECT_EQ(rendered.right, right);
}

// info must show what the host library reads, one line per parameter.
TEST_F(Cli, InfoShowsIdentityAndEveryParameter)
{
    const CommandResult result = run("info " + quoted(probePath("probe")));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("effect name:    Probe"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("unique id:      PrbE"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("parameters:     2"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(std::string("    0  ") + probeLongName), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("    1  Gain"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("    2  "), std::string::npos) << result.out;
}

// generate's signal must be what it promises: stereo at the asked rate and
// length, sound in both channels, then silence for tails to be heard.
TEST_F(Cli, GenerateWritesTonesThenSilence)
{
    const CommandResult result = run("generate " + quoted(file("test.wav")) + " --seconds 2 --rate 32000");
    ASSERT_EQ(result.status, 0) << result.err;
    const morvhost::Wav wav = morvhost::readWav(file("test.wav"));
    EXPECT_EQ(wav.sampleRate, 32000);
    ASSERT_EQ(wav.left.size(), 64000u);
    float peakL = 0.0f, peakR = 0.0f;
    for (size_t i = 0; i < 32000; ++i)
    {
        peakL = std::max(peakL, std::fabs(wav.left[i]));
        peakR = std::max(peakR, std::fabs(wav.right[i]));
    }
    EXPECT_GT(peakL, 0.1f);
    EXPECT_GT(peakR, 0.1f);
    EXPECT_LE(peakL, 1.0f);
    EXPECT_LE(peakR, 1.0f);
    for (size_t i = 32000; i < wav.left.size(); ++i)
        ASSERT_TRUE(wav.left[i] == 0.0f && wav.right[i] == 0.0f) << "frame " << i;

    const CommandResult fallback = run("generate " + quoted(file("default.wav")));
    ASSERT_EQ(fallback.status, 0) << fallback.err;
    const morvhost::Wav byDefault = morvhost::readWav(file("default.wav"));
    EXPECT_EQ(byDefault.sampleRate, 44100);
    EXPECT_EQ(byDefault.left.size(), 4u * 44100u);
}

// --help is a request, not a mistake.
TEST_F(Cli, HelpSucceeds)
{
    const CommandResult result = run("--help");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("morvhost render PLUGIN.so IN.wav OUT.wav"), std::string::npos);
}

} // namespace
