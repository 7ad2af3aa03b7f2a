/*
 * Lists the phaser's thirteen controls and twelve programs for the host. One set of controls
 * serves both the plain and the analog programs. The constructor hands the effect's counts to the
 * base, and the init methods serve single entries of the constant tables on request, without
 * touching the effect.
 */
#pragma once

#include "AbstractPluginFX.h"

#include "Effect/Phaser.h"

//! MorvPhaser: the phaser in the plug-in shell.
class PhaserPlugin final : public AbstractPluginFX<Phaser>
{
public:
    static constexpr uint32_t controlCount = Phaser::parameterCount;
    static constexpr uint32_t programCount = Phaser::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    static constexpr uint32_t switchHints = hints | PluginParameter::boolean;
    // Stages is the one row that starts at 1, so the host's range excludes a phaser with no
    // stages. Rows keep the effect's order after its first two parameters: Analog is row 12 and
    // drives effect parameter 14.
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"LFO Frequency",    "lfofreq",   hints,       36,  0, 127},
        {"LFO Randomness",   "lforand",   hints,       0,   0, 127},
        {"LFO Type",         "lfotype",   hints,       0,   0, 1},
        {"LFO Stereo",       "lfostereo", hints,       64,  0, 127},
        {"Depth",            "depth",     hints,       110, 0, 127},
        {"Feedback",         "fb",        hints,       64,  0, 127},
        {"Stages",           "stages",    hints,       1,   1, 12},
        {"L/R Cross|Offset", "lrcross",   hints,       0,   0, 127},
        {"Subtract Output",  "subsout",   switchHints, 0,   0, 1},
        {"Phase|Width",      "phase",     hints,       20,  0, 127},
        {"Hyper",            "hyper",     switchHints, 0,   0, 1},
        {"Distortion",       "dist",      hints,       0,   0, 127},
        {"Analog",           "analog",    switchHints, 0,   0, 1},
    };

    // The first six names are programs 0 to 5 and the analog ones 6 to 11; the split is only in
    // the order, so a new name must go where the effect has its preset.
    static constexpr const char* programNames[programCount] = {
        "Phaser 1", "Phaser 2", "Phaser 3", "Phaser 4", "Phaser 5", "Phaser 6",
        "Analog Phaser 1", "Analog Phaser 2", "Analog Phaser 3",
        "Analog Phaser 4", "Analog Phaser 5", "Analog Phaser 6",
    };

    PhaserPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "Phaser"; }
    const char* getDescription() const noexcept override { return ""; }
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'p', 'h'); }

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

    // Forbids copies and, in debug builds, reports instances that were never destroyed.
    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PhaserPlugin)
};
