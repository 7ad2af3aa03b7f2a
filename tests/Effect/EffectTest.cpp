#include "Effect/Effect.h"

#include <gtest/gtest.h>

namespace {

//! An effect that does nothing but show the base's state.
class ProbeEffect : public Effect
{
public:
    explicit ProbeEffect(EffectParams pars) : Effect(pars) {}
    void setpreset(unsigned char) override {}
    void changepar(int, unsigned char) override {}
    unsigned char getpar(int) const override { return 0; }
    void outrange(const Stereo<float*>&, int, int) override {}

    using Effect::bufferbytes;
    using Effect::buffersize_f;
    using Effect::halfsamplerate_f;
    using Effect::lrcross;
    using Effect::pangainL;
    using Effect::pangainR;
    using Effect::samplerate_f;
};

class EffectBaseTest : public ::testing::Test
{
protected:
    AllocatorClass pool;
    float left[512] = {};
    float right[512] = {};
    ProbeEffect effect{EffectParams(pool, false, left, right, 0, 44100, 512)};
};

struct PanCase
{
    int byte;
    float left;
    float right;
};

// The equal-power law: a wrong step (1/127 instead of 1/126) or a missed
// clamp of the signed byte shows in these gains.
TEST_F(EffectBaseTest, PanningFollowsTheEqualPowerLaw)
{
    const PanCase cases[] = {
        {64, 0.70710677f, 0.70710677f},   {0, 1.0f, -4.3711388e-08f},
        {1, 1.0f, -4.3711388e-08f},       {2, 0.99992228f, 0.012466302f},
        {127, -4.3711388e-08f, 1.0f},     {-5, 1.0f, -4.3711388e-08f},
        {-128, 1.0f, -4.3711388e-08f},
    };
    for (const PanCase& c : cases)
    {
        SCOPED_TRACE(c.byte);
        effect.setpanning(static_cast<char>(c.byte));
        EXPECT_FLOAT_EQ(effect.pangainL, c.left);
        EXPECT_FLOAT_EQ(effect.pangainR, c.right);
    }
}

// The cross factor is byte/127, so 127 must give exactly full cross.
TEST_F(EffectBaseTest, CrossFactorIsByteOver127)
{
    const std::pair<int, float> cases[] = {{0, 0.0f}, {64, 0.503937f}, {127, 1.0f}};
    for (const auto& [byte, factor] : cases)
    {
        SCOPED_TRACE(byte);
        effect.setlrcross(static_cast<char>(byte));
        EXPECT_FLOAT_EQ(effect.lrcross, factor);
    }
}

// Both results of crossover come from the old pair, not from an updated a.
TEST(EffectCrossover, MixesFromTheOldValues)
{
    float a = 1.0f, b = 0.0f;
    Effect::crossover(a, b, 0.25f);
    EXPECT_FLOAT_EQ(a, 0.75f);
    EXPECT_FLOAT_EQ(b, 0.25f);
}

// The derived rate and size values every effect reads.
TEST_F(EffectBaseTest, DerivesRateAndBlockValues)
{
    EXPECT_EQ(effect.samplerate_f, 44100.0f);
    EXPECT_EQ(effect.halfsamplerate_f, 22050.0f);
    EXPECT_EQ(effect.buffersize_f, 512.0f);
    EXPECT_EQ(effect.bufferbytes, 2048);
    EXPECT_EQ(effect.efxoutl, left);
    EXPECT_EQ(effect.efxoutr, right);
    EXPECT_EQ(effect.getfreqresponse(1234.5f), 1234.5f);
}

} // namespace
