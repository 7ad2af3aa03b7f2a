/*
 * Gives the DPF framework a new EchoPlugin, owned by the caller.
 */
#include "EchoPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new EchoPlugin();
}

END_NAMESPACE_DISTRHO
