#include "BlockAdapter.h"

#include "Effect/Effect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t blockFrames = 16;

//! Wet output = its input, so the mix shows which input frame each wet
//! frame came from; counts its blocks.
class IdentityEffect : public Effect
{
public:
    explicit IdentityEffect(EffectParams pars) : Effect(pars) {}
    void setpreset(unsigned char) override {}
    void changepar(int, unsigned char) override {}
    unsigned char getpar(int) const override { return 0; }
    void out(const Stereo<float*>& in) override
    {
        for (int i = 0; i < buffersize; ++i)
        {
            efxoutl[i] = in.l[i];
            efxoutr[i] = in.r[i];
        }
        ++blocks;
    }
    int blocks = 0;
};

class BlockAdapterTest : public ::testing::TestWithParam<std::vector<uint32_t>>
{
protected:
    //! Frame t of the left channel is t + 1, of the right -(t + 1).
    void makeInput(size_t frames)
    {
        inL.resize(frames);
        inR.resize(frames);
        for (size_t t = 0; t < frames; ++t)
        {
            inL[t] = static_cast<float>(t + 1);
            inR[t] = -static_cast<float>(t + 1);
        }
    }

    //! Runs the host blocks in turn, in place when asked.
    void run(const std::vector<uint32_t>& hostBlocks, bool inPlace)
    {
        size_t total = 0;
        for (uint32_t n : hostBlocks)
            total += n;
        makeInput(total);
        outL = inL;
        outR = inR;
        size_t start = 0;
        for (uint32_t n : hostBlocks)
        {
            const float* inputs[2] = {inPlace ? outL.data() + start : inL.data() + start,
                                      inPlace ? outR.data() + start : inR.data() + start};
            float* outputs[2] = {outL.data() + start, outR.data() + start};
            adapter.process(effect, inputs, outputs, n);
            start += n;
        }
    }

    AllocatorClass pool;
    float wetL[blockFrames] = {};
    float wetR[blockFrames] = {};
    IdentityEffect effect{EffectParams(pool, false, wetL, wetR, 0, 44100, blockFrames)};
    BlockAdapter adapter{blockFrames};
    std::vector<float> inL, inR, outL, outR;
};

// Whole effect blocks run straight through: the wet signal is not delayed,
// so the identity effect gives back exactly the input.
TEST_F(BlockAdapterTest, WholeBlocksAddNoDelay)
{
    for (bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace);
        adapter.reset();
        effect.blocks = 0;
        run({blockFrames, 3 * blockFrames, blockFrames}, inPlace);
        EXPECT_EQ(outL, inL);
        EXPECT_EQ(outR, inR);
        EXPECT_EQ(effect.blocks, 5);
        EXPECT_FALSE(adapter.buffering());
    }
}

// From the first host block of another length on, every input frame reaches
// the effect once and in order and every wet frame is mixed once, one block
// less one frame late (silence fills the gap); the dry half is never
// delayed. In-place buffers give the same result.
TEST_P(BlockAdapterTest, OddLengthsDelayTheWetSignalByOneBlockLessOneFrame)
{
    constexpr size_t delay = blockFrames - 1;
    size_t switchFrame = 0;
    for (uint32_t n : GetParam())
    {
        if (n % blockFrames != 0)
            break;
        switchFrame += n;
    }
    for (bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace);
        adapter.reset();
        effect.blocks = 0;
        run(GetParam(), inPlace);
        ASSERT_TRUE(adapter.buffering());
        for (size_t t = 0; t < inL.size(); ++t)
        {
            const size_t source = t < switchFrame ? t : t - delay;
            const float wet = t < switchFrame || t >= switchFrame + delay ? static_cast<float>(source + 1) : 0.0f;
            ASSERT_EQ(outL[t], inL[t] * 0.5f + wet * 0.5f) << "frame " << t;
            ASSERT_EQ(outR[t], inR[t] * 0.5f - wet * 0.5f) << "frame " << t;
        }
        EXPECT_EQ(effect.blocks, static_cast<int>(switchFrame / blockFrames +
                                                  (inL.size() - switchFrame) / blockFrames));
    }
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, BlockAdapterTest,
                         ::testing::Values(std::vector<uint32_t>{1, 1, 1, 40, 2, 100},
                                           std::vector<uint32_t>{7, 7, 7, 7, 7, 7, 7, 7, 7},
                                           std::vector<uint32_t>{15, 17, 16, 64, 3},
                                           std::vector<uint32_t>{blockFrames, 5, blockFrames * 4, 9},
                                           std::vector<uint32_t>{100, 1, 300}));

// Activation returns to the direct path, with nothing stale left over.
TEST_F(BlockAdapterTest, ResetReturnsToTheDirectPath)
{
    run({5, 30}, false);
    ASSERT_TRUE(adapter.buffering());
    adapter.reset();
    run({blockFrames, blockFrames}, false);
    EXPECT_FALSE(adapter.buffering());
    EXPECT_EQ(outL, inL);
}

} // namespace
