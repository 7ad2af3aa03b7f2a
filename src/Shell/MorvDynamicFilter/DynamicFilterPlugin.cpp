/*
 * Gives the DPF framework a new DynamicFilterPlugin, owned by the caller.
 */
#include "DynamicFilterPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new DynamicFilterPlugin();
}

END_NAMESPACE_DISTRHO
