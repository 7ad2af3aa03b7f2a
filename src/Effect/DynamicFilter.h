#pragma once

#include "Effect/Effect.h"
#include "Effect/EffectLFO.h"

class AbsTime;
class Filter;

//! A pair of filters, one per channel, whose frequency moves once per block
//! by the sum, in octaves, of the oscillator and an amplitude follower that
//! tracks the input's level through four smoothing stages.
//!
//! The filters (analog, state-variable or formant) are generated from the
//! effect's own filter parameter record, which its programs fill. The record
//! and the filters come from the pool and belong to the effect. Writes only
//! the wet signal, panned.
class DynamicFilter final : public Effect
{
public:
    static constexpr int parameterCount = 10;
    static constexpr int presetCount = 5;
    //! volume, panning, LFO frequency, randomness, type, stereo, depth,
    //! amplitude sensitivity, sensitivity inversion, amplitude smoothing
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {110, 64, 80, 0, 0, 64, 0, 90, 0, 60},  // Wah Wah
        {110, 64, 70, 0, 0, 80, 70, 0, 0, 60},  // Auto Wah
        {100, 64, 30, 0, 0, 50, 80, 0, 0, 60},  // Sweep
        {110, 64, 80, 0, 0, 64, 0, 64, 0, 60},  // Vocal Morph 1
        {127, 64, 50, 0, 0, 96, 64, 0, 0, 60},  // Vocal Morph 2
    };

    //! Takes the filter parameter record and the filters from the pool; the
    //! record stamps its changes from the time source, which may be null.
    //! Raises std::bad_alloc when the record cannot be had (a filter that
    //! cannot be had is reported and left absent).
    DynamicFilter(EffectParams pars, const AbsTime* time);
    ~DynamicFilter() override;

    //! Applies program n (clamped to the last one) with its filter settings,
    //! which redraw the record's defaults, and rebuilds the filters.
    //! Allocates from the pool.
    void setpreset(unsigned char npreset) override;
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    //! Real-time safe, unless the record's changed flag is set: the filters
    //! are then rebuilt from the pool. A side without a filter is silent.
    //! The follower's first stage takes, at the block's start, the frames of
    //! the block's first range; whole blocks follow the law exactly.
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    //! New filters and a silent follower; the oscillator carries on.
    //! Allocates from the pool.
    void cleanup() override;

    //! Returns both filters and generates new ones from the record; a side
    //! whose filter cannot be had is reported on the standard error stream
    //! and stays absent. Allocates from the pool.
    void reinitfilter();
    void setdepth(unsigned char Pdepth_);
    void setvolume(unsigned char Pvolume_);
    void setampsns(unsigned char Pampsns_);

private:
    //! k and s from the three follower bytes.
    void setfollower();
    //! The filter settings of program row into the record.
    void setfilterpreset(unsigned char row);
    //! Block frames [start, start + frames) of one side: the copied input
    //! filtered and panned, or silence without a filter.
    static void filterside(Filter* filter, float* out, const float* in, int start, int frames,
                           float pangain);

    EffectLFO lfo;

    unsigned char Pvolume;
    unsigned char Pdepth;
    unsigned char Pampsns;
    unsigned char Pampsnsinv; //!< any non-zero value inverts
    unsigned char Pampsmooth;

    float depth;     //!< d
    float ampsns;    //!< k, negative when inverted
    float ampsmooth; //!< s, between 0 and 0.99

    Filter* filterl;
    Filter* filterr;
    //! Both filters are analog filters (the record's category at their
    //! generation was neither formant nor state-variable).
    bool analogpair;

    float ms1, ms2, ms3, ms4; //!< the follower's four stages
};
