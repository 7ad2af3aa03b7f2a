/*
 * Loads a VST 2 plug-in library, creates effects from it and drives them through the function
 * pointers in their effect records. Library finds the entry point; its open calls it, checks and
 * registers the effect, then sends CREATE, the sample rate and the block size. Instance wraps one
 * effect, and the caller must resume it before processing, since open leaves it off. Calls from
 * the plug-in arrive in hostCallback, which finds the Instance through the registry or, during
 * opening, through a thread-local pointer. Each Instance must be destroyed before its Library,
 * because its destructor still calls into the loaded code.
 */
#include "VstHost.h"

#include <cstddef>
// The ABI header names the calling convention, which is the default one here.
#ifndef __cdecl
#define __cdecl
#endif
#include <vst.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace morvhost {

namespace {

using EntryFunction = vst_effect* (*)(vst_host_callback);

// 'VstP' as the effect record stores it.
constexpr int32_t effectMagic = 0x56737450;
// 2400 stands for VST 2.4.
constexpr intptr_t hostVstVersion = 2400;

// Host opcodes the plug-ins ask for.
constexpr int32_t hostOpVersion = 0x01;
constexpr int32_t hostOpSampleRate = 0x10;
constexpr int32_t hostOpBlockSize = 0x11;

// Flag bit of an effect that implements processReplacing.
constexpr int32_t flagCanReplace = 1 << 4;

// Plug-ins write up to a nominal length and need not terminate a text that
// fills it; every text buffer gets this much room beyond the nominal length
// and is terminated by the host.
constexpr size_t textSlackBytes = 256;

// Effects that have been created, for the callback to find their instance.
// The callback can run on any thread the plug-in calls it from.
std::mutex registryMutex;
// Hold registryMutex around every use of the returned map. It doesn't own the instances; each is
// entered by Library::open and removed by its own destructor.
std::map<const vst_effect*, Instance*>& registry()
{
    static std::map<const vst_effect*, Instance*> instances;
    return instances;
}

// While the entry point and CREATE run, the effect is not yet registered
// (during the entry call the plug-in passes no effect at all).
thread_local Instance* pendingInstance = nullptr;

// Clears the pointer on every way out of open, exceptions included, so a later callback can't
// reach an instance that failed to open.
struct PendingScope
{
    explicit PendingScope(Instance* instance) { pendingInstance = instance; }
    ~PendingScope() { pendingInstance = nullptr; }
};

// The registry comes first, so a known effect gets its own instance even while another is being
// opened. A null or unknown effect falls back to the one this thread is opening, or to null if
// there is none.
Instance* instanceFor(const vst_effect* effect)
{
    if (effect != nullptr)
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto found = registry().find(effect);
        if (found != registry().end())
            return found->second;
    }
    return pendingInstance;
}

intptr_t hostCallback(vst_effect* effect, VST_HOST_OPCODE opcode, int32_t, int64_t, void*, int32_t)
{
    switch (static_cast<int32_t>(opcode))
    {
    case hostOpVersion:
        return hostVstVersion;
    case hostOpSampleRate:
        // The answer is an integer, so 44100.5 is reported as 44100. Without an instance the
        // answer is 0.
        if (Instance* instance = instanceFor(effect))
            return static_cast<intptr_t>(instance->sampleRate());
        return 0;
    case hostOpBlockSize:
        if (Instance* instance = instanceFor(effect))
            return instance->blockSize();
        return 0;
    default:
        return 0;
    }
}

// A symbol found through the handle may come from one of the library's
// dependencies; only the library's own entry counts.
void* ownSymbol(void* handle, const char* name)
{
    // dlsym on a handle also searches the libraries it depends on, so a hit alone doesn't prove
    // that the plug-in exports the name.
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        return nullptr;
    // Compares the file that holds the symbol's address with the file behind the handle. Both
    // names come from the loader, so comparing them as text is enough. If either lookup fails, the
    // symbol counts as not found.
    link_map* map = nullptr;
    Dl_info info{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || dladdr(symbol, &info) == 0
        || info.dli_fname == nullptr || std::strcmp(info.dli_fname, map->l_name) != 0)
        return nullptr;
    return symbol;
}

} // namespace

// ---------------------------------------------------------------------------
// Library

Library::Library(const std::string& path) : libraryPath(path)
{
    // Checked before dlopen so that a missing file and a directory each get their own message.
    // stat follows symbolic links, so a link to a regular file is accepted.
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        throw HostError("plug-in not found: " + path + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw HostError("not a plug-in file: " + path + " is not a regular file");

    // Without a slash dlopen would search the system's library path instead.
    const std::string loadPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here instead of at some later call. RTLD_LOCAL keeps
    // the plug-in's symbols from being used to resolve those of libraries loaded later, which
    // matters because plug-ins export the same entry name.
    handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // Read once into a variable, because dlerror clears its message when called and a second
        // call would return null.
        const char* reason = dlerror();
        throw HostError("not a loadable shared library: " + path + ": "
                        + (reason != nullptr ? reason : "unknown reason"));
    }
    // VSTPluginMain is preferred; main is tried only when the library doesn't export that name
    // itself.
    entry = ownSymbol(handle, "VSTPluginMain");
    if (entry == nullptr)
        entry = ownSymbol(handle, "main");
    if (entry == nullptr)
    {
        // The destructor doesn't run when a constructor throws, so the handle has to be closed
        // here.
        dlclose(handle);
        handle = nullptr;
        throw HostError("not a VST 2 plug-in: " + path + " exports neither VSTPluginMain nor main");
    }
}

Library::~Library()
{
    if (handle != nullptr)
        dlclose(handle);
}

std::unique_ptr<Instance> Library::open(int blockSize, double sampleRate)
{
    // Starts without an effect, so if the entry point fails, the destructor returns at once and
    // makes no call into the plug-in.
    std::unique_ptr<Instance> instance(new Instance(nullptr, blockSize, sampleRate));
    // Must be in place before the entry call, during which the plug-in may already ask for the
    // rate.
    PendingScope pending(instance.get());

    vst_effect* effect = reinterpret_cast<EntryFunction>(entry)(&hostCallback);
    if (effect == nullptr)
        throw HostError("the plug-in's entry point returned no effect: " + libraryPath);
    // Checked before any function pointer in the record is used.
    if (effect->magic_number != effectMagic)
    {
        // Not an effect record we may call into, so it is left alone.
        char magic[16];
        std::snprintf(magic, sizeof magic, "0x%08x", static_cast<uint32_t>(effect->magic_number));
        throw HostError("the plug-in's effect has a wrong magic number " + std::string(magic) + ": "
                        + libraryPath);
    }

    // From here on the instance is responsible for the effect: if a later step throws, its
    // destructor sends DESTROY.
    instance->fx = effect;
    {
        // The lock must end before CREATE is sent. The plug-in may call back from inside CREATE on
        // this same thread, and instanceFor takes this non-recursive mutex again, which would
        // deadlock.
        std::lock_guard<std::mutex> lock(registryMutex);
        registry()[effect] = instance.get();
    }
    instance->dispatch(VST_EFFECT_OPCODE_CREATE);
    instance->dispatch(VST_EFFECT_OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(sampleRate));
    instance->dispatch(VST_EFFECT_OPCODE_SET_BLOCK_SIZE, 0, blockSize);
    return instance;
}

// ---------------------------------------------------------------------------
// Instance

Instance::Instance(vst_effect* effect, int blockSize, double sampleRate)
    : fx(effect), frames(blockSize), rate(sampleRate)
{
}

// A running effect is switched off, then destroyed, then unregistered. It stays registered through
// DESTROY, so callbacks made meanwhile still find this instance, and the lock is taken only
// afterwards because those callbacks need it. After DESTROY, fx serves as a map key and is not
// dereferenced.
Instance::~Instance()
{
    if (fx == nullptr)
        return;
    suspend();
    dispatch(VST_EFFECT_OPCODE_DESTROY);
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().erase(fx);
}

// Needs a non-null fx, which is not checked. The result is whatever the plug-in returns, and its
// meaning depends on the opcode.
intptr_t Instance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    return fx->control(fx, static_cast<VST_EFFECT_OPCODE>(opcode), index, value, ptr, opt);
}

std::string Instance::dispatchString(int32_t opcode, int32_t index, size_t capacity)
{
    // Zero-filled, so a plug-in that ignores the opcode yields an empty string. With a capacity of
    // 16 the buffer has 272 bytes; a name of exactly 16 letters is followed by zeros and comes
    // back whole.
    std::string text(capacity + textSlackBytes, '\0');
    dispatch(opcode, index, 0, &text[0]);
    // Bounds the strlen below even if the plug-in filled the slack as well.
    text.back() = '\0';
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string Instance::effectName() { return dispatchString(VST_EFFECT_OPCODE_EFFECT_NAME, 0, VST_BUFFER_64); }
std::string Instance::vendor() { return dispatchString(VST_EFFECT_OPCODE_VENDOR_NAME, 0, VST_BUFFER_64); }
std::string Instance::product() { return dispatchString(VST_EFFECT_OPCODE_PRODUCT_NAME, 0, VST_BUFFER_64); }
std::string Instance::programName() { return dispatchString(VST_EFFECT_OPCODE_05, 0, VST_BUFFER_24); }

int32_t Instance::vendorVersion()
{
    return static_cast<int32_t>(dispatch(VST_EFFECT_OPCODE_VENDOR_VERSION));
}

int32_t Instance::vstVersion() { return static_cast<int32_t>(dispatch(VST_EFFECT_OPCODE_VST_VERSION)); }

int32_t Instance::uniqueId() const { return fx->unique_id; }

// Reads the id from its highest byte down: 0x50726245 gives 0x50, 0x72, 0x62, 0x45, which is
// "PrbE". Bytes outside printable ASCII become '?', so different ids can share the same text;
// compare uniqueId instead.
std::string Instance::uniqueIdString() const
{
    const uint32_t id = static_cast<uint32_t>(fx->unique_id);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const unsigned char c = static_cast<unsigned char>(id >> shift);
        text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return text;
}

// These getters read the effect record at each call and keep no copy, so a value the plug-in
// changes shows up the next time.
int32_t Instance::version() const { return fx->version; }
int32_t Instance::flags() const { return fx->flags; }
int Instance::numPrograms() const { return fx->num_programs; }
int Instance::numParams() const { return fx->num_params; }
int Instance::numInputs() const { return fx->num_inputs; }
int Instance::numOutputs() const { return fx->num_outputs; }

intptr_t Instance::canDo(const std::string& capability)
{
    // The cast is needed because the dispatcher takes a plain void pointer for both input and
    // output. The text belongs to the caller's string.
    return dispatch(VST_EFFECT_OPCODE_SUPPORTS, 0, 0, const_cast<char*>(capability.c_str()));
}

namespace {
// Valid indices run from 0 to count - 1: with 2 parameters, 2 and -1 both throw, and with none
// every index does. It runs before the plug-in is called, which may not check the index itself.
void checkIndex(int index, int count)
{
    if (index < 0 || index >= count)
        throw HostError("parameter index " + std::to_string(index) + " out of range: the plug-in has "
                        + std::to_string(count) + " parameters");
}
} // namespace

std::string Instance::paramName(int index)
{
    checkIndex(index, numParams());
    return dispatchString(VST_EFFECT_OPCODE_PARAM_GETNAME, index, VST_BUFFER_16);
}

std::string Instance::paramLabel(int index)
{
    checkIndex(index, numParams());
    return dispatchString(VST_EFFECT_OPCODE_PARAM_GETLABEL, index, VST_BUFFER_8);
}

std::string Instance::paramDisplay(int index)
{
    checkIndex(index, numParams());
    return dispatchString(VST_EFFECT_OPCODE_PARAM_GETVALUE, index, VST_BUFFER_24);
}

bool Instance::isAutomatable(int index)
{
    checkIndex(index, numParams());
    return dispatch(VST_EFFECT_OPCODE_PARAM_ISAUTOMATABLE, index) != 0;
}

bool Instance::isSwitch(int index)
{
    checkIndex(index, numParams());
    // Zeroed, so flags the plug-in leaves unwritten read as not set. An answer of 0 means it gave
    // no properties, and the parameter is then not treated as a switch.
    vst_parameter_properties properties{};
    // The properties query is opcode 0x38 (56); the ABI header gives that
    // name to the opcode after it.
    if (dispatch(VST_EFFECT_OPCODE_38, index, 0, &properties) == 0)
        return false;
    return (properties.flags & VST_PARAMETER_FLAGS_SWITCH) != 0;
}

float Instance::getParameter(int index)
{
    checkIndex(index, numParams());
    // The check above has ruled out negative values, so the cast to unsigned keeps the index.
    return fx->get_parameter(fx, static_cast<uint32_t>(index));
}

void Instance::setParameter(int index, float normalised)
{
    checkIndex(index, numParams());
    // The value is handed over as it is, without clamping, so keeping it in range is up to the
    // caller.
    fx->set_parameter(fx, static_cast<uint32_t>(index), normalised);
}

void Instance::setSampleRate(double newRate)
{
    // Stored before the dispatch, so a plug-in that asks for the rate while handling the change
    // already gets the new one.
    rate = newRate;
    dispatch(VST_EFFECT_OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(newRate));
}

void Instance::setBlockSize(int newFrames)
{
    // Also the largest block processStereo will pass from now on. A size of 0 or less is accepted
    // here and refused there.
    frames = newFrames;
    dispatch(VST_EFFECT_OPCODE_SET_BLOCK_SIZE, 0, newFrames);
}

void Instance::resume()
{
    // The same opcode switches on with 1 and off with 0, whatever its name suggests.
    dispatch(VST_EFFECT_OPCODE_SUSPEND, 0, 1);
    isOn = true;
}

// Does nothing on an effect that is already off, so the destructor can call it in any state.
void Instance::suspend()
{
    // A host only switches off what it switched on.
    if (!isOn)
        return;
    dispatch(VST_EFFECT_OPCODE_SUSPEND, 0, 0);
    isOn = false;
}

void Instance::process(const float* const* inputs, float** outputs, int32_t count)
{
    // Both are required: the flag announces replacing mode, and the pointer is what gets called.
    // Keeping count within the block size is left to the caller.
    if ((fx->flags & flagCanReplace) == 0 || fx->process_float == nullptr)
        throw HostError("the effect does not process in replacing mode");
    fx->process_float(fx, inputs, outputs, count);
}

void Instance::processStereo(const std::vector<float>& inL, const std::vector<float>& inR,
                             std::vector<float>& outL, std::vector<float>& outR)
{
    if (inL.size() != inR.size())
        throw HostError("left and right input differ in length");
    // A block of 0 would never advance the loop below, and a negative one would turn into a huge
    // size when cast.
    if (frames <= 0)
        throw HostError("cannot process in blocks of " + std::to_string(frames) + " frames");
    const size_t length = inL.size();
    // Sized before the loop takes pointers into them, since resizing may move the data. Earlier
    // contents don't matter, as each block is written over them.
    outL.resize(length);
    outR.resize(length);
    for (size_t start = 0; start < length; start += static_cast<size_t>(frames))
    {
        // The last block takes what is left: 250 frames in blocks of 100 give calls of 100, 100
        // and 50. Empty input makes no call.
        const size_t count = std::min(static_cast<size_t>(frames), length - start);
        // Input and output are offset by the same start, which keeps every block in its place.
        const float* inputs[2] = {inL.data() + start, inR.data() + start};
        float* outputs[2] = {outL.data() + start, outR.data() + start};
        process(inputs, outputs, static_cast<int32_t>(count));
    }
}

// ---------------------------------------------------------------------------

std::vector<std::string> findPlugins(const std::string& directory)
{
    namespace fs = std::filesystem;
    std::vector<std::string> plugins;
    std::error_code error;
    // The error-code overloads keep this from throwing on a directory that can't be read. A
    // missing directory gives an empty list, and a failure on the way ends the walk with what was
    // found so far.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        // Only the last extension counts, so a name ending in ".so.6" is passed over.
        // Subdirectories are not entered.
        if (it->path().extension() == ".so" && it->is_regular_file(error))
            plugins.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting gives callers that take the first entry the same
    // plug-in each time.
    std::sort(plugins.begin(), plugins.end());
    return plugins;
}

} // namespace morvhost
