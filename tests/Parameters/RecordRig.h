#pragma once

// What the filter parameter record's tests share: a record unlike the
// defaults, and its parameters as one list to compare records by.

#include "Parameters/FilterParams.h"

#include <iterator>
#include <vector>

namespace recordrig {

//! A record whose every parameter differs from the defaults.
inline void makeDistinct(FilterParams& p)
{
    p.Pcategory = 1;
    p.Ptype = 5;
    p.Pfreq = 99;
    p.Pq = 17;
    p.Pstages = 3;
    p.Pfreqtrack = 100;
    p.Pgain = 12;
    p.Pnumformants = 7;
    p.Pformantslowness = 8;
    p.Pvowelclearness = 9;
    p.Pcenterfreq = 10;
    p.Poctavesfreq = 11;
    for (int v = 0; v < FilterParams::vowelCount; ++v)
        for (int i = 0; i < FilterParams::formantsPerVowel; ++i)
            p.Pvowels[v].Pformants[i] = {static_cast<unsigned char>(v * 12 + i),
                                         static_cast<unsigned char>(100 - i),
                                         static_cast<unsigned char>(20 + v)};
    p.Psequencesize = 6;
    p.Psequencestretch = 90;
    p.Psequencereversed = true;
    for (int i = 0; i < FilterParams::sequenceLength; ++i)
        p.Pvowelsequence[i] = static_cast<unsigned char>(5 - i % 6);
}

//! Every parameter field as one list, to compare two records.
inline std::vector<int> parameters(const FilterParams& p)
{
    std::vector<int> v = {p.Pcategory,   p.Ptype,           p.Pfreq,           p.Pq,
                          p.Pstages,     p.Pfreqtrack,      p.Pgain,           p.Pnumformants,
                          p.Pformantslowness, p.Pvowelclearness, p.Pcenterfreq, p.Poctavesfreq,
                          p.Psequencesize, p.Psequencestretch, p.Psequencereversed};
    for (const auto& vowel : p.Pvowels)
        for (const auto& f : vowel.Pformants)
            v.insert(v.end(), {f.freq, f.amp, f.q});
    v.insert(v.end(), std::begin(p.Pvowelsequence), std::end(p.Pvowelsequence));
    return v;
}

} // namespace recordrig
