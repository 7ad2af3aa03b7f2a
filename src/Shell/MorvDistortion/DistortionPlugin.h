/*
 * Binds the Distorsion effect to the plug-in shell and tells the host which controls and programs
 * it has. The effect supplies the counts, the tables supply names, ranges and defaults, and the
 * init methods join the two by index. Since the tables are constant, these methods give the same
 * answer whenever they are called.
 */
#pragma once

#include "AbstractPluginFX.h"

#include "Effect/Distorsion.h"

//! MorvDistortion: the wave-shaping distortion in the plug-in shell.
class DistortionPlugin final : public AbstractPluginFX<Distorsion>
{
public:
    static constexpr uint32_t controlCount = Distorsion::parameterCount;
    static constexpr uint32_t programCount = Distorsion::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    static constexpr uint32_t switchHints = hints | PluginParameter::boolean;
    // Each default must lie within its own row's range. Type takes the 14 whole values from 0 to
    // 13, so this maximum has to follow the effect's list of types. As row 3 it drives effect
    // parameter 5.
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"L/R Cross",        "lrcross", hints,       35, 0, 127},
        {"Drive",            "drive",   hints,       56, 0, 127},
        {"Level",            "level",   hints,       70, 0, 127},
        {"Type",             "type",    hints,       0,  0, 13},
        {"Negate",           "negate",  switchHints, 0,  0, 1},
        {"Low-Pass Filter",  "lpf",     hints,       96, 0, 127},
        {"High-Pass Filter", "hpf",     hints,       0,  0, 127},
        {"Stereo",           "stereo",  switchHints, 0,  0, 1},
        {"Pre-Filtering",    "pf",      switchHints, 0,  0, 1},
    };

    static constexpr const char* programNames[programCount] = {
        "Overdrive 1", "Overdrive 2", "A. Exciter 1", "A. Exciter 2", "Guitar Amp", "Quantisize",
    };

    // The base gets the full effect count, not the table's length, which is two less.
    DistortionPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "Distortion"; }
    const char* getDescription() const noexcept override { return ""; }
    // The four characters are packed into one number that identifies the plug-in to hosts, so it
    // must stay unique and unchanged.
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'd', 's'); }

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

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DistortionPlugin)
};
