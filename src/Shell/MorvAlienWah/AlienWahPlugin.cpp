/*
 * Gives the DPF framework a new AlienWahPlugin, owned by the caller.
 */
#include "AlienWahPlugin.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin()
{
    return new AlienWahPlugin();
}

END_NAMESPACE_DISTRHO
