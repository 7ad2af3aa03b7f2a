/*
 * Gives the DPF framework a new DistortionPlugin, owned by the caller.
 */
#include "DistortionPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new DistortionPlugin();
}

END_NAMESPACE_DISTRHO
