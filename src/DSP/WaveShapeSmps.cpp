#include "DSP/WaveShapeSmps.h"

#include <cmath>

// Each curve runs in its own loop with its coefficients fixed, so that the
// compiler may process several samples at a time where the law needs no
// library call; every sample still gets exactly the single-sample result.

void waveShapeSmps(int n, float* smps, unsigned char type, unsigned char drive)
{
    const float d = static_cast<float>(drive);
    const float ws = d * 0.007874016f; // 1/127: 0 at drive 0, 1 at drive 127

    switch (type)
    {
    case 1: // arctangent
    {
        const float w = exp10f((d * 0.023622047f) * ws) - 0.999f; // 3/127
        const float t = atanf(w);
        // Unrolled: the library call is most of each sample's cost, and the
        // loop's own steps need not come between every two calls.
#pragma GCC unroll 8
        for (int i = 0; i < n; ++i)
            smps[i] = atanf(smps[i] * w) / t;
        break;
    }
    case 2: // asymmetric sine
    {
        const float k = (d * 0.2519685f) * ws; // 32/127
        const float w = k + 0.0001f;
        const float t = w >= 1.0f ? 1.1f : sinf(w) + 0.1f;
        // k + 0.1001 rather than w + 0.1: the two can differ in the last place.
        const float c = k + 0.1001f;
        for (int i = 0; i < n; ++i)
        {
            const float x = smps[i];
            smps[i] = sinf((c - x * w) * x) / t;
        }
        break;
    }
    case 3: // cubic, silent beyond the scaled unit
    {
        const float w = ws * ws * (d * 0.15748031f) + 0.0001f; // 20/127
        const bool divide = w < 1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float y = smps[i] * w;
            float r = 0.0f;
            if (fabsf(y) < 1.0f)
            {
                r = 3.0f * (y - powf(y, 3.0f));
                if (divide)
                    r = r / w;
            }
            smps[i] = r;
        }
        break;
    }
    case 4: // sine
    {
        const float w = ws * ws * (d * 0.2519685f) + 0.0001f; // 32/127
        const float t = w >= 1.57f ? 1.0f : sinf(w);
        for (int i = 0; i < n; ++i)
            smps[i] = sinf(smps[i] * w) / t;
        break;
    }
    case 5: // quantiser: nearest multiple of w, halves upward
    {
        const float w = ws * ws + 0.000001f;
        for (int i = 0; i < n; ++i)
            smps[i] = floorf(smps[i] / w + 0.5f) * w;
        break;
    }
    case 6: // triangle fold
    {
        const float w = ws * ws * (d * 0.2519685f) + 0.0001f; // 32/127
        const float t = w >= 1.0f ? 1.0f : sinf(w);
        for (int i = 0; i < n; ++i)
            smps[i] = asinf(sinf(smps[i] * w)) / t;
        break;
    }
    case 7: // hard limit at w, scaled to 1
    {
        const float w = exp2f((d * -0.062992126f) * ws); // -8/127
        for (int i = 0; i < n; ++i)
        {
            const float x = smps[i];
            smps[i] = fabsf(x) > w ? (x >= 0.0f ? 1.0f : -1.0f) : x / w;
        }
        break;
    }
    case 8: // upper half clipped at w, doubled
    {
        const float w = exp2f((d * -0.062992126f) * ws); // -8/127
        for (int i = 0; i < n; ++i)
        {
            float x = smps[i];
            if (x > w)
                x = w;
            smps[i] = x * 2.0f;
        }
        break;
    }
    case 9: // lower half clipped at -w, doubled
    {
        const float w = -exp2f((d * -0.062992126f) * ws); // -8/127
        for (int i = 0; i < n; ++i)
        {
            float x = smps[i];
            if (x < w)
                x = w;
            smps[i] = x * 2.0f;
        }
        break;
    }
    case 10: // dead zone: moved w toward zero
    {
        const float w = (exp2f(d * 0.047244094f) - 1.0f) * 0.015625f; // 6/127, 1/64
        for (int i = 0; i < n; ++i)
        {
            const float x = smps[i];
            smps[i] = fabsf(x) > w ? (x >= 0.0f ? x - w : x + w) : 0.0f;
        }
        break;
    }
    case 11: // wrap into -0.5..0.5
    {
        const float w = (powf(5.0f, ws * ws) - 0.5f) * 0.9999f;
        for (int i = 0; i < n; ++i)
        {
            const float y = smps[i] * w;
            smps[i] = y - floorf(y + 0.5f);
        }
        break;
    }
    case 12: // cubic bump, silent outside -2..1
    {
        const float w = ws * ws * (d * 0.23622048f) + 0.001f; // 30/127
        const float t = w < 0.3f ? w : 1.0f;
        for (int i = 0; i < n; ++i)
        {
            const float y = smps[i] * w;
            smps[i] = y > -2.0f && y < 1.0f ? (y + 2.0f) * ((1.0f - y) * y) / t : 0.0f;
        }
        break;
    }
    case 13: // parabola with fixed levels outside -1..golden ratio
    {
        const float k = ws * ws * (d * 0.2519685f); // 32/127
        const float w = k + 0.0001f;
        // k + 1.0001 rather than w + 1: the two can differ in the last place.
        const float t = w >= 1.0f ? 1.0f : (k + 1.0001f) * 0.5f * w;
        for (int i = 0; i < n; ++i)
        {
            const float y = smps[i] * w;
            if (y > -1.0f && y < 1.618034f)
                smps[i] = (1.0f - y) * y / t;
            else
                smps[i] = y > 0.0f ? -1.0f : -2.0f;
        }
        break;
    }
    case 14: // logistic sigmoid
    {
        const float w = powf(ws, 5.0f) * 80.0f + 0.0001f;
        const float t = w > 10.0f ? 0.5f : 0.5f - 1.0f / (expf(w) + 1.0f);
        for (int i = 0; i < n; ++i)
        {
            float y = smps[i] * w;
            if (y < -10.0f)
                y = -10.0f;
            else if (y > 10.0f)
                y = 10.0f;
            smps[i] = (0.5f - 1.0f / (expf(y) + 1.0f)) / t;
        }
        break;
    }
    default:
        break;
    }
}
