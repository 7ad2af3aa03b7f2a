/*
 * Gives the DPF framework a new PhaserPlugin, owned by the caller.
 */
#include "PhaserPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new PhaserPlugin();
}

END_NAMESPACE_DISTRHO
