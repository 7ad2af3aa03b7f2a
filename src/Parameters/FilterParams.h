#pragma once

#include "Parameters/PresetsArray.h"

#include <cstdint>

class AbsTime;
class XMLwrapper;

namespace rtosc {
class Ports;
}

//! The parameter record of one filter: which kind the factory builds
//! (analog, formant or state-variable), its type, frequency, quality, stages,
//! frequency tracking and output gain, and for the formant filter six vowels
//! of twelve formants and a sequence of up to eight vowels.
//!
//! Every parameter is a byte 0..127; the getters turn them into working
//! values. A plain fixed-size object that never allocates, so an effect can
//! build it in its pool. Its defaults draw the formant frequencies from the
//! library-wide generator. Preset type "Pfilter".
//!
//! Every live record is listed (without allocating), so that a reference to a
//! record arriving in a message can be checked before it is used.
class FilterParams : public PresetsArray
{
public:
    static constexpr int vowelCount = 6;
    static constexpr int formantsPerVowel = 12;
    static constexpr int sequenceLength = 8;

    //! One formant: position on the formant frequency scale, strength, quality.
    struct Formant
    {
        unsigned char freq;
        unsigned char amp;
        unsigned char q;
    };
    struct Vowel
    {
        Formant Pformants[formantsPerVowel];
    };

    //! Stored defaults: type 0, frequency 64, quality 64. The time source
    //! may be null; it is not owned. Draws 72 values from the generator.
    explicit FilterParams(const AbsTime* time_);
    //! The given stored defaults of type, frequency and quality.
    FilterParams(unsigned char Ptype_, unsigned char Pfreq_, unsigned char Pq_,
                 const AbsTime* time_);
    ~FilterParams() override;
    //! Every field of other, listed as a live record of its own; no draws.
    FilterParams(const FilterParams& other);
    //! Every field of other; this record keeps its own place in the list.
    FilterParams& operator=(const FilterParams& other);

    //! The record's named ports, for a context whose object is a FilterParams:
    //! queries, limited settings with undo and announcements, computed values,
    //! the vowel block, paste, and the numbered vowels and their formants.
    //! Built at library load, never changed.
    static const rtosc::Ports ports;

    //! Resets every parameter; the changed flag, the time source, the stamp
    //! and the stored defaults stay. Draws 72 values from the generator.
    void defaults();
    //! Redraws vowel n's formant frequencies (12 draws); any n outside 0..5
    //! is ignored.
    void defaults(int n);

    //! Octaves relative to 1 kHz: -5 at 0, 0 at 64.
    float getfreq() const;
    //! 0.1 at 0, about 4.879 at 64, about 999.1 at 127.
    float getq() const;
    //! Octaves to add for a note of notefreq Hz: log2(notefreq / 440) scaled
    //! by (Pfreqtrack - 64) / 64.
    float getfreqtracking(float notefreq) const;
    //! Decibels: -30 at 0, 0 at 64, 29.53125 at 127.
    float getgain() const;
    //! Centre of the formant frequency scale in Hz: 100 at 0, 10000 at 127.
    float getcenterfreq() const;
    //! Width of the formant frequency scale in octaves, 0.25 .. 10.25.
    float getoctavesfreq() const;
    //! Hz at position x on the formant scale (x limited to at most 1).
    float getfreqx(float x) const;
    //! Position of freq Hz on the formant scale; inverts getfreqx up to 1.
    float getfreqpos(float freq) const;
    //! Hz of a formant's freq byte.
    float getformantfreq(unsigned char freq) const;
    //! Linear amplitude of a formant's amp byte: 0.0001 at 0, 1 at 127.
    float getformantamp(unsigned char amp) const;
    //! Q of a formant's q byte: 0.2 at 0, 1 at 32, 5 at 64.
    float getformantq(unsigned char q) const;

    //! defaults() (with its draws), then src's parameters when src is given;
    //! this record's flag, time source, stamp and stored defaults stay.
    void getfromFilterParams(const FilterParams* src);
    //! src's parameters and changed flag; stamps when a time source is present.
    void paste(const FilterParams& src);
    //! src's vowel n; stamps when a time source is present, leaves the flag.
    //! Any n outside 0..5 is ignored.
    void pasteArray(const FilterParams& src, int n);

    //! Stamps the record with the time source's current time, when it has one.
    void stamp();

    //! Writes the record into the document at its cursor; the formant section
    //! only for a formant filter or a document that asks for every value.
    //! Allocates.
    void add2XML(XMLwrapper& xml) override;
    //! Writes vowel n's formants; any n outside 0..5 writes nothing. Allocates.
    void add2XMLsection(XMLwrapper& xml, int n) override;
    //! Reads the record from the document's cursor: absent entries keep their
    //! values, present ones are limited to their ranges. Never touches the
    //! changed flag or the stamp.
    void getfromXML(XMLwrapper& xml);
    //! Reads vowel n's formants; any n outside 0..5 reads nothing.
    void getfromXMLsection(XMLwrapper& xml, int n);

    unsigned char Pcategory; //!< 0 analog, 1 formant, 2 state-variable (others: analog)
    unsigned char Ptype;     //!< type within the kind
    unsigned char Pfreq;
    unsigned char Pq;
    unsigned char Pstages;    //!< cascaded stages less one
    unsigned char Pfreqtrack; //!< 64 neutral
    unsigned char Pgain;      //!< 64 is 0 dB

    unsigned char Pnumformants;
    unsigned char Pformantslowness;
    unsigned char Pvowelclearness;
    unsigned char Pcenterfreq;
    unsigned char Poctavesfreq;

    //! Vowel after vowel, formant after formant, each as freq, amp, q.
    Vowel Pvowels[vowelCount];

    unsigned char Psequencesize;
    unsigned char Psequencestretch;
    bool Psequencereversed;
    //! Vowel index 0..5 of each sequence position.
    unsigned char Pvowelsequence[sequenceLength];

    //! Set by whoever changes a parameter and wants the filters rebuilt;
    //! paste copies it; the record's consumer clears it once it has rebuilt.
    bool changed;
    //! Where the stamp is read from; may be null; not owned.
    const AbsTime* time;
    //! The time source's time at the last stamped change; 0 until then.
    int64_t lastUpdateTimestamp;

private:
    // A source address from a message is only compared with the listed
    // records' addresses, never read through, and no record can leave the
    // list while it is pasted from. False, and nothing done, when no live
    // record has that address.

    //! paste from the live record at source.
    bool pasteLive(const void* source);
    //! pasteArray of vowel n from the live record at source.
    bool pasteArrayLive(const void* source, int n);
    //! The listed record at address, or null; the list must be held.
    static FilterParams* findLive(const void* address);
    //! Lists the record as live; the last step of its construction.
    void enlist();

    //! Every parameter field of src, nothing else.
    void copyParameters(const FilterParams& src);
    //! The 12 draws of vowel n's formant frequencies.
    void drawVowel(int n);
    //! The formant scale's lower end in Hz, in double precision, for a scale
    //! spanning the given frequency ratio (2 to the power of its octaves).
    double lowerEnd(float span) const;

    unsigned char defaultType;
    unsigned char defaultFreq;
    unsigned char defaultQ;

    //! Neighbours in the list of live records.
    FilterParams* livePrevious;
    FilterParams* liveNext;
};

static_assert(sizeof(FilterParams::Vowel) * FilterParams::vowelCount == 216,
              "the vowel block is 6 x 12 x 3 bytes with no gap");
