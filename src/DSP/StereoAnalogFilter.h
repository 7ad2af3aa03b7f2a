#pragma once

class AnalogFilter;

//! The left and the right channel's analog filters run over a range side by
//! side, each channel's input read from one buffer and its output written,
//! times a gain, to another: each sample gets exactly the operations of
//! copying the input, the filter's filteroutrange and the product with the
//! gain.
//!
//! While both filters are two-pole cascades of one length with no cross-fade
//! pending (AnalogFilter::plainsections), their sections run in the lanes of
//! vectors, sections j and j + 1 of both channels in one vector, each section
//! a frame behind the one before it: one recursion step of every vector
//! serves all the sections. Holds nothing: the histories stay in the filters.
class StereoAnalogFilter
{
public:
    //! Block frames [start, start + frames) from inl and inr into outl and
    //! outr (element k is block frame start + k), as copying them,
    //! filteroutrange(out, start, frames) and a product with the gain would
    //! give them. An output may be its own input, never another part of it;
    //! the range rules of Filter::filteroutrange apply. Returns false, having
    //! done nothing, where the pair has no lane form (a cross-fade pending,
    //! one-pole types, stage counts apart) and on targets without SSE2: the
    //! caller then runs each filter itself. Real-time safe.
    static bool filterrange(AnalogFilter& left, AnalogFilter& right, const float* inl, const float* inr,
                            float* outl, float* outr, float gainl, float gainr, int frames);
};
