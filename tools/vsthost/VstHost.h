#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct vst_effect;

namespace morvhost {

//! A failure the host reports to its user: a missing library, a library that
//! is not a VST 2 plug-in, a refused call.
class HostError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Instance;

//! One loaded plug-in library (dlopen). The entry point is looked up as
//! VSTPluginMain, then main. Instances must be closed before the library.
class Library
{
public:
    //! Throws HostError when the file is missing, is not a shared library or
    //! exports no VST 2 entry.
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    //! Calls the entry point and opens the effect, the host announcing the
    //! given block size and sample rate. Throws HostError when the entry
    //! returns nothing usable.
    std::unique_ptr<Instance> open(int blockSize = 512, double sampleRate = 44100.0);

    const std::string& path() const { return libraryPath; }

private:
    std::string libraryPath;
    void* handle = nullptr;
    void* entry = nullptr;
};

//! One opened effect, driven through the VST 2 dispatcher as a host would.
class Instance
{
public:
    ~Instance(); //!< suspends when resumed, then closes the effect
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Identity
    std::string effectName();
    std::string vendor();
    std::string product();
    int32_t vendorVersion();
    int32_t vstVersion();
    int32_t uniqueId() const;
    std::string uniqueIdString() const; //!< the four characters, first from the top byte
    int32_t version() const;            //!< the effect record's version field
    int32_t flags() const;
    int numPrograms() const;
    int numParams() const;
    int numInputs() const;
    int numOutputs() const;
    std::string programName();
    //! The host's capability query; 1 can do, -1 cannot, 0 don't know.
    intptr_t canDo(const std::string& capability);

    // Parameters (normalised values 0..1, as VST 2 hosts see them). An index
    // outside 0 .. numParams() - 1 throws HostError; effect() reaches the raw ABI.
    std::string paramName(int index);
    std::string paramLabel(int index);
    std::string paramDisplay(int index);
    bool isAutomatable(int index);
    //! Whether the plug-in declares the parameter an on/off switch.
    bool isSwitch(int index);
    float getParameter(int index);
    void setParameter(int index, float normalised);

    // Processing set-up; the host callback reports the values set here
    void setSampleRate(double rate);
    void setBlockSize(int frames);
    void resume();  //!< switches the effect on (mains changed 1)
    void suspend(); //!< switches it off (mains changed 0)
    bool resumed() const { return isOn; }
    int blockSize() const { return frames; }
    double sampleRate() const { return rate; }

    //! processReplacing with two input and two output channels.
    void process(const float* const* inputs, float** outputs, int32_t count);
    //! Convenience: processes separate left/right vectors of equal length in
    //! host blocks of blockSize() frames (the last one may be shorter).
    void processStereo(const std::vector<float>& inL, const std::vector<float>& inR,
                       std::vector<float>& outL, std::vector<float>& outR);

    //! Raw dispatcher call.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0,
                      void* ptr = nullptr, float opt = 0.0f);

    vst_effect* effect() const { return fx; }

private:
    friend class Library;
    Instance(vst_effect* effect, int blockSize, double sampleRate);
    std::string dispatchString(int32_t opcode, int32_t index, size_t capacity);

    vst_effect* fx;
    int frames;
    double rate;
    bool isOn = false;
};

//! The plug-in libraries (*.so, regular files) directly inside a directory,
//! sorted by file name; empty when the directory does not exist.
std::vector<std::string> findPlugins(const std::string& directory);

//! A stereo (or mono) WAV file in memory.
struct Wav
{
    int sampleRate = 44100;
    int channels = 2;
    std::vector<float> left, right; //!< right duplicates left for mono input
};

//! Reads a WAV file; throws HostError when unreadable or not mono/stereo
//! (requireStereo: when not stereo).
Wav readWav(const std::string& path, bool requireStereo = true);
//! Writes a 32-bit float stereo WAV; throws HostError on failure.
void writeWav(const std::string& path, const Wav& wav);

} // namespace morvhost
