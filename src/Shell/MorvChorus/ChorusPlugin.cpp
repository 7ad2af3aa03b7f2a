/*
 * Gives the DPF framework a new ChorusPlugin, owned by the caller.
 */
#include "ChorusPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new ChorusPlugin();
}

END_NAMESPACE_DISTRHO
