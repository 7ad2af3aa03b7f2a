#pragma once

#include <cstdint>
#include <vector>

class Effect;

//! Feeds host blocks of any length to an effect that processes a fixed block
//! size, and mixes each output frame half dry, half wet.
//!
//! While every host block is a whole number of effect blocks, the effect runs
//! directly on the host's buffers with no added delay. The first host block
//! of any other length switches to a buffered path for the rest of the
//! activation: input frames are collected until a whole effect block is
//! there, and the wet signal comes out delayed by one effect block less one
//! frame (the least delay that never runs dry). Every input frame enters the
//! effect exactly once and every wet frame is mixed exactly once; the dry half
//! is never delayed. reset() returns to the direct path.
class BlockAdapter
{
public:
    //! May allocate (general heap): never call from the audio thread.
    explicit BlockAdapter(uint32_t blockFrames);
    //! May allocate (general heap): never call from the audio thread.
    void resize(uint32_t blockFrames);
    void reset();

    //! Real-time safe. inputs and outputs may be the same buffers.
    void process(Effect& effect, const float* const* inputs, float** outputs, uint32_t frames);

    bool buffering() const { return buffered; }

private:
    void processDirect(Effect& effect, const float* const* inputs, float** outputs, uint32_t frames);
    void processBuffered(Effect& effect, const float* const* inputs, float** outputs, uint32_t frames);

    uint32_t blockSize = 0;
    bool buffered = false;
    std::vector<float> pending[2]; //!< input frames waiting for a whole block
    uint32_t pendingFrames = 0;
    std::vector<float> wet[2];     //!< ring of wet frames not yet mixed
    uint32_t wetRead = 0;
    uint32_t wetFrames = 0;
};
