/*
 * Offers the echo to the host with five integer controls, all automatable, and nine programs. The
 * index the host passes to an init method picks a row of the matching table, and the base class
 * template, built on Echo, takes care of the rest.
 */
#pragma once

#include "AbstractPluginFX.h"

#include "Effect/Echo.h"

//! MorvEcho: the echo in the plug-in shell.
class EchoPlugin final : public AbstractPluginFX<Echo>
{
public:
    static constexpr uint32_t controlCount = Echo::parameterCount;
    static constexpr uint32_t programCount = Echo::presetCount;

    // name, symbol, hints, default, minimum, maximum; host parameter i drives
    // effect parameter i + 2, and the defaults are program 0's.
    static constexpr uint32_t hints = PluginParameter::automatable | PluginParameter::integer;
    // Host parameters 0 to 4 reach effect parameters 2 to 6, so Feedback, row 3, is effect
    // parameter 5. The symbols are the controls' machine-readable names and must differ from each
    // other within the table.
    static constexpr PluginParameter parameters[controlCount - 2] = {
        {"Delay",     "delay",   hints, 35, 0, 127},
        {"L/R Delay", "lrdelay", hints, 64, 0, 127},
        {"L/R Cross", "lrcross", hints, 30, 0, 127},
        {"Feedback",  "fb",      hints, 59, 0, 127},
        {"High Damp", "damp",    hints, 0,  0, 127},
    };

    // Nine names for programs 0 to 8, in the effect's preset order.
    static constexpr const char* programNames[programCount] = {
        "Echo 1", "Echo 2", "Echo 3", "Simple Echo", "Canyon",
        "Panning Echo 1", "Panning Echo 2", "Panning Echo 3", "Feedback Echo",
    };

    EchoPlugin() : AbstractPluginFX(controlCount, programCount) {}

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getLabel() const noexcept override { return "Echo"; }
    const char* getDescription() const noexcept override { return ""; }
    int64_t getUniqueId() const noexcept override { return d_cconst('M', 'V', 'e', 'c'); }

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

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EchoPlugin)
};
