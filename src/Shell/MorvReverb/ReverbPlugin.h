#pragma once

#include "AbstractPluginFX.h"

#include "Effect/Reverb.h"

//! MorvReverb: the reverb in the plug-in shell.
class ReverbPlugin final : public AbstractPluginFX<Reverb>
{
public:
    static constexpr uint32_t controlCount = Reverb::parameterCount;
    static constexpr uint32_t programCount = Reverb::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's. Only time,
    // feedback and damp are automatable: every write of the others takes or
    // returns lines or filters, or draws the bandwidth stage's voices anew.
    // The two unused ones only keep the effect's numbering.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    static constexpr uint32_t fixedHints = PluginParameter::integer;
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"Time",             "time",      hints,      63, 0,  127},
        {"Delay",            "delay",     fixedHints, 24, 0,  127},
        {"Feedback",         "fb",        hints,      0,  0,  127},
        {"bw (unused)",      "unused_bw", fixedHints, 0,  0,  127},
        {"E/R (unused)",     "unused_er", fixedHints, 0,  0,  127},
        {"Low-Pass Filter",  "lpf",       fixedHints, 85, 0,  127},
        {"High-Pass Filter", "hpf",       fixedHints, 5,  0,  127},
        {"Damp",             "damp",      hints,      83, 64, 127},
        {"Type",             "type",      fixedHints, 1,  0,  2},
        {"Room size",        "size",      fixedHints, 64, 1,  127},
        {"Bandwidth",        "bw",        fixedHints, 20, 0,  127},
    };

    static constexpr const char* programNames[programCount] = {
        "Cathedral 1", "Cathedral 2", "Cathedral 3", "Hall 1",      "Hall 2",
        "Room 1",      "Room 2",      "Basement",    "Tunnel",      "Echoed 1",
        "Echoed 2",    "Very Long 1", "Very Long 2",
    };

    ReverbPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "Reverb"; }
    const char* getDescription() const noexcept override { return ""; }
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'r', 'v'); }

    // -------------------------------------------------------------------
    // Init

    void initParameter(uint32_t index, DISTRHO::Parameter& parameter) noexcept override
    {
        describeParameter(parameters, index, parameter);
    }

    void initProgramName(uint32_t index, DISTRHO::String& programName) noexcept override
    {
        nameProgram(programNames, index, programName);
    }

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReverbPlugin)
};
