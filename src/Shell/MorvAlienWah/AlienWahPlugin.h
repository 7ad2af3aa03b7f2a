/*
 * Describes the alien-wah to the host through constant tables and leaves the rest to
 * AbstractPluginFX. The constructor passes the effect's own counts to the base; initParameter()
 * and initProgramName() then answer each index from the tables, so no state is kept here.
 */
#pragma once

#include "AbstractPluginFX.h"

#include "Effect/Alienwah.h"

//! MorvAlienWah: the alien-wah in the plug-in shell.
class AlienWahPlugin final : public AbstractPluginFX<Alienwah>
{
public:
    // Counts the effect's parameters, two more than the host sees: the table below starts at
    // effect parameter 2.
    static constexpr uint32_t controlCount = Alienwah::parameterCount;
    static constexpr uint32_t programCount = Alienwah::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's. The delay
    // reallocates and clears the rings, so hosts may not automate it.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    static constexpr uint32_t fixedHints = PluginParameter::integer;
    // Row order is the numbering: Delay is row 6 and so reaches effect parameter 8. Moving a row
    // would connect its label to another parameter.
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"LFO Frequency",  "lfofreq",   hints,      70,  0, 127},
        {"LFO Randomness", "lforand",   hints,      0,   0, 127},
        {"LFO Type",       "lfotype",   hints,      0,   0, 1},
        {"LFO Stereo",     "lfostereo", hints,      62,  0, 127},
        {"Depth",          "depth",     hints,      60,  0, 127},
        {"Feedback",       "fb",        hints,      105, 0, 127},
        {"Delay",          "delay",     fixedHints, 25,  1, 100},
        {"L/R Cross",      "lrcross",   hints,      0,   0, 127},
        {"Phase",          "phase",     hints,      64,  0, 127},
    };

    // Names match the effect's presets by position. A name too many fails to compile; one too few
    // leaves a null pointer at the end.
    static constexpr const char* programNames[programCount] = {
        "AlienWah 1", "AlienWah 2", "AlienWah 3", "AlienWah 4",
    };

    AlienWahPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "AlienWah"; }
    const char* getDescription() const noexcept override { return ""; }
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'a', 'w'); }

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

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlienWahPlugin)
};
