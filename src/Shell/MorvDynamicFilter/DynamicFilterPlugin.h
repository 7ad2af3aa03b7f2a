/*
 * Declares the dynamic filter's host-side face: eight controls, five programs and the identity
 * strings. Sizes come from the DynamicFilter class, so a change in its counts reaches the tables
 * and the base constructor together. The init overrides only select the table; the base class
 * helpers do the filling in.
 */
#pragma once

#include "AbstractPluginFX.h"

#include "Effect/DynamicFilter.h"

//! MorvDynamicFilter: the dynamic filter in the plug-in shell.
class DynamicFilterPlugin final : public AbstractPluginFX<DynamicFilter>
{
public:
    static constexpr uint32_t controlCount = DynamicFilter::parameterCount;
    static constexpr uint32_t programCount = DynamicFilter::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    static constexpr uint32_t switchHints = hints | PluginParameter::boolean;
    // The row count is tied to the effect: an extra row fails to compile, but a missing one is not
    // reported and leaves an empty entry at the end. Amp sns inv, row 6, drives effect parameter
    // 8.
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"LFO Frequency",  "lfofreq",   hints,       80, 0, 127},
        {"LFO Randomness", "lforand",   hints,       0,  0, 127},
        {"LFO Type",       "lfotype",   hints,       0,  0, 1},
        {"LFO Stereo",     "lfostereo", hints,       64, 0, 127},
        {"LFO Depth",      "lfodepth",  hints,       0,  0, 127},
        {"Amp sns",        "ampsns",    hints,       90, 0, 127},
        {"Amp sns inv",    "ampsnsinv", switchHints, 0,  0, 1},
        {"Amp Smooth",     "ampsmooth", hints,       60, 0, 127},
    };

    // These are labels only; the settings behind each program come from the effect, so reordering
    // the names would mislabel its presets.
    static constexpr const char* programNames[programCount] = {
        "Wah Wah", "Auto Wah", "Sweep", "Vocal Morph 1", "Vocal Morph 2",
    };

    DynamicFilterPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "DynamicFilter"; }
    const char* getDescription() const noexcept override { return ""; }
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'd', 'f'); }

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

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DynamicFilterPlugin)
};
