/*
 * Gives the DPF framework a new ReverbPlugin, owned by the caller.
 */
#include "ReverbPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new ReverbPlugin();
}

END_NAMESPACE_DISTRHO
