#include "Parameters/FilterParams.h"

#include "Misc/Util.h"
#include "Misc/XMLwrapper.h"
#include "Parameters/AbsTime.h"

#include <cmath>
#include <cstdio>

namespace {

bool isVowel(int n) { return n >= 0 && n < FilterParams::vowelCount; }

} // namespace

FilterParams::FilterParams(const AbsTime* time_) : FilterParams(0, 64, 64, time_) {}

FilterParams::FilterParams(unsigned char Ptype_, unsigned char Pfreq_, unsigned char Pq_,
                           const AbsTime* time_)
    : time(time_), lastUpdateTimestamp(0)
{
    setpresettype("Pfilter");
    defaultType = Ptype_;
    defaultFreq = Pfreq_;
    defaultQ = Pq_;
    changed = false;
    defaults();
}

void FilterParams::defaults()
{
    Ptype = defaultType;
    Pfreq = defaultFreq;
    Pq = defaultQ;

    Pstages = 0;
    Pfreqtrack = 64;
    Pgain = 64;
    Pcategory = 0;

    Pnumformants = 3;
    Pformantslowness = 64;
    for (int n = 0; n < vowelCount; ++n)
        drawVowel(n);

    Psequencesize = 3;
    for (int i = 0; i < sequenceLength; ++i)
        Pvowelsequence[i] = static_cast<unsigned char>(i % vowelCount);

    Psequencestretch = 40;
    Psequencereversed = false;
    Pvowelclearness = 64;
    Pcenterfreq = 64;
    Poctavesfreq = 64;
}

void FilterParams::defaults(int n)
{
    if (isVowel(n))
        drawVowel(n);
}

void FilterParams::drawVowel(int n)
{
    for (Formant& formant : Pvowels[n].Pformants)
    {
        formant.freq = static_cast<unsigned char>(SYNTH_T::numRandom() * 127.0f);
        formant.amp = 127;
        formant.q = 64;
    }
}

float FilterParams::getfreq() const
{
    return Pfreq * 0.078125f - 5.0f; // 5/64
}

float FilterParams::getq() const
{
    const float x = Pq * 0.007874016f; // 1/127
    return expf(6.9077554f * (x * x)) - 0.9f; // ln 1000
}

float FilterParams::getfreqtracking(float notefreq) const
{
    return logf(notefreq * 0.0022727272f) * 0.02254211f // 1/440, 1/(64 ln 2)
           * static_cast<float>(Pfreqtrack - 64);
}

float FilterParams::getgain() const
{
    return Pgain * 0.46875f - 30.0f; // 30/64
}

float FilterParams::getcenterfreq() const
{
    return 10000.0f * exp10f(Pcenterfreq * 0.015748031f - 2.0f); // 2/127
}

float FilterParams::getoctavesfreq() const
{
    return Poctavesfreq * 0.07874016f + 0.25f; // 10/127
}

double FilterParams::lowerEnd(float span) const
{
    return static_cast<double>(getcenterfreq()) / std::sqrt(static_cast<double>(span));
}

float FilterParams::getfreqx(float x) const
{
    if (x > 1.0f)
        x = 1.0f;
    const float span = exp2f(getoctavesfreq());
    return static_cast<float>(powf(span, x) * lowerEnd(span));
}

float FilterParams::getfreqpos(float freq) const
{
    const float lower = static_cast<float>(lowerEnd(exp2f(getoctavesfreq())));
    return (logf(freq) - logf(lower)) / (0.6931472f * getoctavesfreq()); // ln 2
}

float FilterParams::getformantfreq(unsigned char freq) const
{
    const float x = freq * 0.007874016f; // 1/127
    return getfreqx(x < 1.0f ? x : 1.0f);
}

float FilterParams::getformantamp(unsigned char amp) const
{
    return powf(0.1f, amp * -0.031496063f + 4.0f); // 4/127
}

float FilterParams::getformantq(unsigned char q) const
{
    return powf(25.0f, static_cast<float>(q - 32) * 0.015625f); // 1/64
}

void FilterParams::copyParameters(const FilterParams& src)
{
    Pcategory = src.Pcategory;
    Ptype = src.Ptype;
    Pfreq = src.Pfreq;
    Pq = src.Pq;
    Pstages = src.Pstages;
    Pfreqtrack = src.Pfreqtrack;
    Pgain = src.Pgain;

    Pnumformants = src.Pnumformants;
    Pformantslowness = src.Pformantslowness;
    Pvowelclearness = src.Pvowelclearness;
    Pcenterfreq = src.Pcenterfreq;
    Poctavesfreq = src.Poctavesfreq;

    for (int n = 0; n < vowelCount; ++n)
        Pvowels[n] = src.Pvowels[n];

    Psequencesize = src.Psequencesize;
    Psequencestretch = src.Psequencestretch;
    Psequencereversed = src.Psequencereversed;
    for (int i = 0; i < sequenceLength; ++i)
        Pvowelsequence[i] = src.Pvowelsequence[i];
}

void FilterParams::getfromFilterParams(const FilterParams* src)
{
    defaults();
    if (src == nullptr)
        return;
    copyParameters(*src);
}

void FilterParams::paste(const FilterParams& src)
{
    copyParameters(src);
    changed = src.changed;
    stamp();
}

void FilterParams::pasteArray(const FilterParams& src, int n)
{
    if (!isVowel(n))
        return;
    std::printf("FilterParameters::pasting-an-array<%d>\n", n);
    Pvowels[n] = src.Pvowels[n];
    stamp();
}

void FilterParams::stamp()
{
    if (time != nullptr)
        lastUpdateTimestamp = time->time();
}

void FilterParams::add2XML(XMLwrapper& xml)
{
    xml.addpar("category", Pcategory);
    xml.addpar("type", Ptype);
    xml.addpar("freq", Pfreq);
    xml.addpar("q", Pq);
    xml.addpar("stages", Pstages);
    xml.addpar("freq_track", Pfreqtrack);
    xml.addpar("gain", Pgain);

    // A compact document leaves out what only a formant filter uses.
    if (Pcategory != 1 && xml.compact)
        return;

    xml.beginbranch("FORMANT_FILTER");
    xml.addpar("num_formants", Pnumformants);
    xml.addpar("formant_slowness", Pformantslowness);
    xml.addpar("vowel_clearness", Pvowelclearness);
    xml.addpar("center_freq", Pcenterfreq);
    xml.addpar("octaves_freq", Poctavesfreq);
    for (int n = 0; n < vowelCount; ++n)
    {
        xml.beginbranch("VOWEL", n);
        add2XMLsection(xml, n);
        xml.endbranch();
    }
    xml.addpar("sequence_size", Psequencesize);
    xml.addpar("sequence_stretch", Psequencestretch);
    xml.addparbool("sequence_reversed", Psequencereversed);
    for (int i = 0; i < sequenceLength; ++i)
    {
        xml.beginbranch("SEQUENCE_POS", i);
        xml.addpar("vowel_id", Pvowelsequence[i]);
        xml.endbranch();
    }
    xml.endbranch();
}

void FilterParams::add2XMLsection(XMLwrapper& xml, int n)
{
    if (!isVowel(n))
        return;
    for (int i = 0; i < formantsPerVowel; ++i)
    {
        const Formant& formant = Pvowels[n].Pformants[i];
        xml.beginbranch("FORMANT", i);
        xml.addpar("freq", formant.freq);
        xml.addpar("amp", formant.amp);
        xml.addpar("q", formant.q);
        xml.endbranch();
    }
}

namespace {

//! A byte entry read with getpar127, the current value its default.
void read127(const XMLwrapper& xml, const char* name, unsigned char& value)
{
    value = static_cast<unsigned char>(xml.getpar127(name, value));
}

} // namespace

void FilterParams::getfromXML(XMLwrapper& xml)
{
    read127(xml, "category", Pcategory);
    read127(xml, "type", Ptype);
    read127(xml, "freq", Pfreq);
    read127(xml, "q", Pq);
    read127(xml, "stages", Pstages);
    read127(xml, "freq_track", Pfreqtrack);
    read127(xml, "gain", Pgain);

    if (!xml.enterbranch("FORMANT_FILTER"))
        return;

    read127(xml, "num_formants", Pnumformants);
    read127(xml, "formant_slowness", Pformantslowness);
    read127(xml, "vowel_clearness", Pvowelclearness);
    read127(xml, "center_freq", Pcenterfreq);
    read127(xml, "octaves_freq", Poctavesfreq);
    for (int n = 0; n < vowelCount; ++n)
    {
        if (!xml.enterbranch("VOWEL", n))
            continue;
        getfromXMLsection(xml, n);
        xml.exitbranch();
    }
    read127(xml, "sequence_size", Psequencesize);
    read127(xml, "sequence_stretch", Psequencestretch);
    Psequencereversed = xml.getparbool("sequence_reversed", Psequencereversed) != 0;
    for (int i = 0; i < sequenceLength; ++i)
    {
        if (!xml.enterbranch("SEQUENCE_POS", i))
            continue;
        Pvowelsequence[i] = static_cast<unsigned char>(
            xml.getpar("vowel_id", Pvowelsequence[i], 0, vowelCount - 1));
        xml.exitbranch();
    }
    xml.exitbranch();
}

void FilterParams::getfromXMLsection(XMLwrapper& xml, int n)
{
    if (!isVowel(n))
        return;
    for (int i = 0; i < formantsPerVowel; ++i)
    {
        if (!xml.enterbranch("FORMANT", i))
            continue;
        Formant& formant = Pvowels[n].Pformants[i];
        read127(xml, "freq", formant.freq);
        read127(xml, "amp", formant.amp);
        read127(xml, "q", formant.q);
        xml.exitbranch();
    }
}
