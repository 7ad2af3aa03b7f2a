/*
 * Cuts host blocks into whole effect blocks and mixes dry with wet. process() takes the direct
 * path while host lengths divide evenly and the buffered one from the first that does not, until
 * reset() or resize(). When buffered, input collects in pending, the effect's output goes into the
 * ring wet, and the mix drains it. After each pass of that loop pendingFrames + wetFrames equals
 * blockSize - 1, so the ring holds a wet frame for every output frame.
 */
#include "BlockAdapter.h"

#include "Effect/Effect.h"

#include <algorithm>

BlockAdapter::BlockAdapter(uint32_t blockFrames)
{
    resize(blockFrames);
}

void BlockAdapter::resize(uint32_t blockFrames)
{
    blockSize = blockFrames;
    for (int c = 0; c < 2; ++c)
    {
        pending[c].assign(blockFrames, 0.0f);
        // At most one block less one frame waits, plus the block just made.
        wet[c].assign(2 * static_cast<size_t>(blockFrames), 0.0f);
    }
    reset();
}

void BlockAdapter::reset()
{
    // Old samples may stay in the vectors: the switch in process() zeroes the wet frames read
    // first, and later ones are written before they are read.
    buffered = false;
    pendingFrames = 0;
    wetRead = 0;
    wetFrames = 0;
}

void BlockAdapter::process(Effect& effect, const float* const* inputs, float** outputs,
                           uint32_t frames)
{
    // Guards the remainder below against division by zero; the outputs stay as they were.
    if (blockSize == 0)
        return;
    if (!buffered && frames % blockSize != 0)
    {
        buffered = true;
        // With blocks of 4, 3 silent frames go in first. A host block of 3 uses them up while 3
        // inputs wait; the next input frame completes a block and brings 4 wet frames just in
        // time.
        const uint32_t delayFrames = blockSize - 1;
        for (int c = 0; c < 2; ++c)
            std::fill(wet[c].begin(), wet[c].begin() + delayFrames, 0.0f);
        wetRead = 0;
        wetFrames = delayFrames;
        pendingFrames = 0;
    }
    if (buffered)
        processBuffered(effect, inputs, outputs, frames);
    else
        processDirect(effect, inputs, outputs, frames);
}

void BlockAdapter::processDirect(Effect& effect, const float* const* inputs, float** outputs,
                                 uint32_t frames)
{
    // frames must be a multiple of blockSize, as process() ensures, or the last step would run
    // past the host's buffers.
    for (uint32_t start = 0; start < frames; start += blockSize)
    {
        // The effect reads the whole input block before any output frame of
        // it is written, so in-place host buffers are safe.
        effect.out(Stereo<float*>(const_cast<float*>(inputs[0] + start),
                                  const_cast<float*>(inputs[1] + start)));
        const float* const effectOut[2] = {effect.efxoutl, effect.efxoutr};
        for (int c = 0; c < 2; ++c)
        {
            const float* in = inputs[c] + start;
            float* out = outputs[c] + start;
            for (uint32_t i = 0; i < blockSize; ++i)
                out[i] = in[i] * 0.5f + effectOut[c][i] * 0.5f;
        }
    }
}

void BlockAdapter::processBuffered(Effect& effect, const float* const* inputs, float** outputs,
                                   uint32_t frames)
{
    const uint32_t ringFrames = 2 * blockSize;
    uint32_t done = 0;
    while (done < frames)
    {
        const uint32_t take = std::min(frames - done, blockSize - pendingFrames);
        for (int c = 0; c < 2; ++c)
            std::copy(inputs[c] + done, inputs[c] + done + take, pending[c].begin() + pendingFrames);
        pendingFrames += take;

        if (pendingFrames == blockSize)
        {
            effect.out(Stereo<float*>(pending[0].data(), pending[1].data()));
            const float* const effectOut[2] = {effect.efxoutl, effect.efxoutr};
            // At most blockSize - 1 wet frames are left here, so the new block fits the ring
            // without overwriting unread ones.
            uint32_t write = (wetRead + wetFrames) % ringFrames;
            for (uint32_t i = 0; i < blockSize; ++i)
            {
                wet[0][write] = effectOut[0][i];
                wet[1][write] = effectOut[1][i];
                write = write + 1 == ringFrames ? 0 : write + 1;
            }
            wetFrames += blockSize;
            pendingFrames = 0;
        }

        // Each frame's dry input is read before its output is written.
        for (uint32_t i = 0; i < take; ++i)
        {
            const uint32_t frame = done + i;
            for (int c = 0; c < 2; ++c)
                outputs[c][frame] = inputs[c][frame] * 0.5f + wet[c][wetRead] * 0.5f;
            wetRead = wetRead + 1 == ringFrames ? 0 : wetRead + 1;
        }
        wetFrames -= take;
        done += take;
    }
}
