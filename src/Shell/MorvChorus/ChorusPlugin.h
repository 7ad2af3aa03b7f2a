/*
 * Presents the chorus to the host as ten controls and ten named programs. The tables are
 * compile-time constants sized from the effect's own counts, and the two init methods pass them
 * with the host's index to helpers of the base class. A control is therefore changed in its table
 * row, not in the methods.
 */
#pragma once

#include "AbstractPluginFX.h"

#include "Effect/Chorus.h"

//! MorvChorus: the chorus in the plug-in shell.
class ChorusPlugin final : public AbstractPluginFX<Chorus>
{
public:
    static constexpr uint32_t controlCount = Chorus::parameterCount;
    static constexpr uint32_t programCount = Chorus::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    // Adds the on/off hint to the integer one, for rows that run from 0 to 1. LFO Type has the
    // same range but keeps the plain integer hints, so it is not declared as a toggle.
    static constexpr uint32_t switchHints = hints | PluginParameter::boolean;
    // Flange Mode is row 8 and so drives effect parameter 10; a row inserted above it would shift
    // that link.
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"LFO Frequency",   "lfofreq",   hints,       50,  0, 127},
        {"LFO Randomness",  "lforand",   hints,       0,   0, 127},
        {"LFO Type",        "lfotype",   hints,       0,   0, 1},
        {"LFO Stereo",      "lfostereo", hints,       90,  0, 127},
        {"Depth",           "depth",     hints,       40,  0, 127},
        {"Delay",           "delay",     hints,       85,  0, 127},
        {"Feedback",        "fb",        hints,       64,  0, 127},
        {"L/R Cross",       "lrcross",   hints,       119, 0, 127},
        {"Flange Mode",     "flang",     switchHints, 0,   0, 1},
        {"Subtract Output", "subsout",   switchHints, 0,   0, 1},
    };

    // Position is the program number, counted from 0: "Flange 1" is program 5.
    static constexpr const char* programNames[programCount] = {
        "Chorus 1", "Chorus 2", "Chorus 3", "Celeste 1", "Celeste 2",
        "Flange 1", "Flange 2", "Flange 3", "Flange 4", "Flange 5",
    };

    ChorusPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "Chorus"; }
    const char* getDescription() const noexcept override { return ""; }
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'c', 'h'); }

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

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChorusPlugin)
};
