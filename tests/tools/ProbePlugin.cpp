// Stand-in plug-ins for the host's own tests, one per value of
// MORV_PROBE_PLUGIN: 1 a probe that records what the host tells it, 2 an entry
// that returns nothing, 3 an effect with a wrong magic number.

#include "ProbePlugin.h"


#include <cstddef>
// The ABI header names the calling convention, which is the default one here.
#ifndef __cdecl
#define __cdecl
#endif
#include <vst.h>

#include <cstring>

#if MORV_PROBE_PLUGIN == 1

namespace {

constexpr int32_t effectMagic = 0x56737450; // 'VstP'

struct Probe
{
    vst_effect effect; // first, so that the effect pointer is the probe's
    vst_host_callback host;
    // One slot for each ProbeQuery, so a query index reads its answer directly. The live count and
    // the destroyed state are kept outside, because they must outlast a single probe.
    intptr_t answers[queryProcessCount];
    int32_t counts[probeRecordedCalls];
    float parameters[2];
};

// Shared by all probes of the loaded library. Once an effect is destroyed it can't be queried, so
// a test reads these two through another probe that is still open.
int liveProbes = 0;
// Stays -1 until the first DESTROY, which tells "none destroyed yet" from 0, destroyed while off.
intptr_t destroyedOn = -1;

Probe* probeOf(vst_effect* effect) { return reinterpret_cast<Probe*>(effect); }

// Passes the probe's own effect, so the host can tell which instance is asking. The entry point
// can't use this, since the host doesn't know the effect yet.
intptr_t ask(Probe* probe, int32_t opcode)
{
    return probe->host(&probe->effect, static_cast<VST_HOST_OPCODE>(opcode), 0, 0, nullptr, 0);
}

intptr_t control(vst_effect* effect, VST_EFFECT_OPCODE opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    Probe* probe = probeOf(effect);
    switch (opcode)
    {
    case VST_EFFECT_OPCODE_CREATE:
        probe->answers[queryCreateRate] = ask(probe, 0x10);
        probe->answers[queryCreateBlock] = ask(probe, 0x11);
        return 1;
    // The on state must be copied out before the delete, as it lives in the probe being freed. No
    // call may use this effect afterwards.
    case VST_EFFECT_OPCODE_DESTROY:
        destroyedOn = probe->answers[queryOn];
        --liveProbes;
        delete probe;
        return 1;
    // The rate arrives in the float argument and the block size in value. A fractional rate is cut
    // to a whole number here.
    case VST_EFFECT_OPCODE_SET_SAMPLE_RATE:
        probe->answers[querySetRate] = static_cast<intptr_t>(opt);
        return 0;
    case VST_EFFECT_OPCODE_SET_BLOCK_SIZE:
        probe->answers[querySetBlock] = value;
        return 0;
    // One opcode serves both directions: value 0 switches off, anything else switches on. Rate and
    // block size are asked again only when switching on, so the answers show what the host reports
    // at that moment.
    case VST_EFFECT_OPCODE_SUSPEND:
        probe->answers[queryOn] = value != 0;
        if (value != 0)
        {
            probe->answers[queryResumeRate] = ask(probe, 0x10);
            probe->answers[queryResumeBlock] = ask(probe, 0x11);
        }
        return 0;
    // Index 0 writes 16 letters and nothing after them, so the reader has to supply the end.
    // "Gain" is copied with its zero, hence 5 bytes.
    case VST_EFFECT_OPCODE_PARAM_GETNAME:
        // Like a plug-in that fills the whole field: no terminator.
        std::memcpy(ptr, index == 0 ? probeLongName : "Gain", index == 0 ? 16 : 5);
        return 1;
    case VST_EFFECT_OPCODE_EFFECT_NAME:
        std::strcpy(static_cast<char*>(ptr), "Probe");
        return 1;
    case VST_EFFECT_OPCODE_CUSTOM:
        if (index == queryLiveProbes)
            return liveProbes;
        if (index == queryDestroyedOn)
            return destroyedOn;
        // With queryProcessCount at 12, index 14 reads counts[2], the third process call. This
        // test must stay ahead of the answers lookup, which has only 12 slots.
        if (index >= queryProcessCount)
            return probe->counts[(index - queryProcessCount) % probeRecordedCalls];
        return index >= 0 ? probe->answers[index] : 0;
    default:
        return 0;
    }
}

// Doubles the input, so the host's placement of every block can be checked.
void processReplacing(vst_effect* effect, const float* const* inputs, float** outputs, int32_t count)
{
    Probe* probe = probeOf(effect);
    // The call total keeps growing while the slot wraps at 64, so the 65th call overwrites the
    // count of the first.
    probe->counts[probe->answers[queryProcessCalls]++ % probeRecordedCalls] = count;
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < count; ++i)
            outputs[c][i] = 2.0f * inputs[c][i];
}

// A negative index from the host turns into a huge unsigned one and is ignored here, as is index
// 2.
void setParameter(vst_effect* effect, uint32_t index, float value)
{
    if (index < 2)
        probeOf(effect)->parameters[index] = value;
}

float getParameter(vst_effect* effect, uint32_t index)
{
    return index < 2 ? probeOf(effect)->parameters[index] : 0.0f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) vst_effect* VSTPluginMain(vst_host_callback host)
{
    // The braces zero every answer, count and parameter, so the probe starts switched off with no
    // calls recorded.
    Probe* probe = new Probe{};
    probe->host = host;
    // No effect is passed, because the host learns of it only when this function returns. The host
    // must work out by other means which instance is being opened.
    probe->answers[queryHostVersion] = host(nullptr, static_cast<VST_HOST_OPCODE>(0x01), 0, 0, nullptr, 0);
    probe->answers[queryEntryRate] = host(nullptr, static_cast<VST_HOST_OPCODE>(0x10), 0, 0, nullptr, 0);
    vst_effect& fx = probe->effect;
    fx.magic_number = effectMagic;
    fx.control = control;
    fx.process = processReplacing;
    fx.process_float = processReplacing;
    fx.set_parameter = setParameter;
    fx.get_parameter = getParameter;
    fx.num_programs = 1;
    fx.num_params = 2;
    fx.num_inputs = 2;
    fx.num_outputs = 2;
    // The bit the host checks, together with process_float, before it will process.
    fx.flags = 1 << 4;
    fx.unique_id = 0x50726245; // 'PrbE'
    ++liveProbes;
    return &fx;
}

#elif MORV_PROBE_PLUGIN == 2

extern "C" __attribute__((visibility("default"))) vst_effect* VSTPluginMain(vst_host_callback)
{
    // The host has to test for this before it reads a magic number through the pointer.
    return nullptr;
}

#else

extern "C" __attribute__((visibility("default"))) vst_effect* VSTPluginMain(vst_host_callback)
{
    // Static, so the pointer is still valid when the host reads the magic number after the return.
    static vst_effect notAnEffect{};
    notAnEffect.magic_number = 0x12345678;
    return &notAnEffect;
}

#endif
