#pragma once

class AnalogFilter;

//! Two analog filters in a row (the reverb's and the distortion's low-pass
//! then high-pass) run over a range in one pass, each sample getting exactly
//! the operations of the first filter's filteroutrange followed by the
//! second's.
//!
//! While both filters are plain two-pole sections (AnalogFilter::
//! plainsection), the pass runs them side by side as two vector lanes, the
//! second one frame behind the first, so that one recursion step serves
//! both. Otherwise, and on targets without SSE2, each filter runs its own
//! filteroutrange. Holds nothing: the histories stay in the filters.
class AnalogFilterPair
{
public:
    //! Filters block samples [start, start + frames) in place through first
    //! and then second, as first->filteroutrange followed by
    //! second->filteroutrange would; a null filter is skipped. The range rules
    //! of Filter::filteroutrange apply to both. Real-time safe.
    static void filteroutrange(AnalogFilter* first, AnalogFilter* second, float* smp, int start,
                               int frames);
};
