/*
 * Holds one filter's settings as bytes and gives them out as frequencies, gains and quality
 * factors, as document entries and as replies to messages. A message enters through the port
 * table; numbered ports narrow the addressed object from record to vowel to formant and pass on
 * the rest of the address, and a byte port at the end limits and stores the value. Complete
 * records also stand in one shared list under a lock, because a paste message carries only the
 * address of its source, which must be found in that list before anything is copied. Document
 * writing and reading mirror each other, so an entry renamed on one side must be renamed on the
 * other.
 */
#include "Parameters/FilterParams.h"

#include "Misc/Util.h"
#include "Misc/XMLwrapper.h"
#include "Parameters/AbsTime.h"

#include <ports.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The methods that take a vowel number from a caller test it here before they index Pvowels; a
// number out of range makes them do nothing.
bool isVowel(int n) { return n >= 0 && n < FilterParams::vowelCount; }

// The list of live records. Hosts build and destroy plug-in instances on
// threads of their own, never on the audio path, so a plain lock will do.
// Both are ready before any static initialisation runs.
std::mutex liveLock;
// Head of a doubly linked list threaded through the records themselves, newest first. Read or
// change it, and the links in the records, only while holding liveLock.
FilterParams* liveFirst = nullptr;

} // namespace

FilterParams::FilterParams(const AbsTime* time_) : FilterParams(0, 64, 64, time_) {}

// The three given values must be stored before defaults() runs, since it copies them into the live
// settings. Later calls of defaults() return to these same values.
FilterParams::FilterParams(unsigned char Ptype_, unsigned char Pfreq_, unsigned char Pq_,
                           const AbsTime* time_)
    : time(time_), lastUpdateTimestamp(0), livePrevious(nullptr), liveNext(nullptr)
{
    setpresettype("Pfilter");
    defaultType = Ptype_;
    defaultFreq = Pfreq_;
    defaultQ = Pq_;
    changed = false;
    defaults();
    enlist();
}

// The links start null instead of being copied: they describe the other record's place in the
// list, and this one gets its own place from enlist().
FilterParams::FilterParams(const FilterParams& other)
    : PresetsArray(other), changed(other.changed), time(other.time),
      lastUpdateTimestamp(other.lastUpdateTimestamp), defaultType(other.defaultType),
      defaultFreq(other.defaultFreq), defaultQ(other.defaultQ), livePrevious(nullptr),
      liveNext(nullptr)
{
    copyParameters(other);
    enlist();
}

// Leaves the links alone, as the record stays where it is in the list. Unlike paste(), it also
// takes over the time source, the time stamp and the default values.
FilterParams& FilterParams::operator=(const FilterParams& other)
{
    PresetsArray::operator=(other);
    copyParameters(other);
    changed = other.changed;
    time = other.time;
    lastUpdateTimestamp = other.lastUpdateTimestamp;
    defaultType = other.defaultType;
    defaultFreq = other.defaultFreq;
    defaultQ = other.defaultQ;
    return *this;
}

void FilterParams::enlist()
{
    // Listed only once complete, so a paste never reads a half-built record.
    std::lock_guard<std::mutex> hold(liveLock);
    // Puts the record in front: with B first, adding A makes A's next B, B's previous A, and A the
    // new head. livePrevious is already null from the constructor, which marks the head.
    liveNext = liveFirst;
    if (liveFirst != nullptr)
        liveFirst->livePrevious = this;
    liveFirst = this;
}

// Waits for the lock, so a paste that is still copying from this record finishes before the record
// goes away.
FilterParams::~FilterParams()
{
    std::lock_guard<std::mutex> hold(liveLock);
    // No predecessor means this record is the head, so the head itself moves on to the next
    // record, or to null when this was the last one.
    if (livePrevious != nullptr)
        livePrevious->liveNext = liveNext;
    else
        liveFirst = liveNext;
    if (liveNext != nullptr)
        liveNext->livePrevious = livePrevious;
}

// Compares addresses and never reads through the one it is given, so a stale or null address
// simply finds nothing. The caller must hold liveLock, and for as long as it uses the result.
FilterParams* FilterParams::findLive(const void* address)
{
    for (FilterParams* record = liveFirst; record != nullptr; record = record->liveNext)
        if (static_cast<const void*>(record) == address)
            return record;
    return nullptr;
}

bool FilterParams::pasteLive(const void* source)
{
    // Held over both the search and the copy; if it were released in between, another thread could
    // destroy the source before it is read.
    std::lock_guard<std::mutex> hold(liveLock);
    const FilterParams* src = findLive(source);
    if (src == nullptr)
        return false;
    paste(*src);
    return true;
}

bool FilterParams::pasteArrayLive(const void* source, int n)
{
    // Tested before the lock is taken, so a bad vowel number costs neither waiting nor a search.
    if (!isVowel(n))
        return false;
    std::lock_guard<std::mutex> hold(liveLock);
    const FilterParams* src = findLive(source);
    if (src == nullptr)
        return false;
    pasteArray(*src, n);
    return true;
}

// Not repeatable: the formant frequencies are drawn at random, so two calls give different vowels.
// Neither the change flag nor the time stamp is touched.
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
    // The remainder keeps every entry a valid vowel number even when the sequence is longer than
    // the vowel table: the positions past the last vowel start again at vowel 0.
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

// Does not check n, so callers must pass a valid vowel number.
void FilterParams::drawVowel(int n)
{
    for (Formant& formant : Pvowels[n].Pformants)
    {
        // The cast drops the fraction: a draw of 0.5 gives 63.5, stored as 63. The fixed values
        // below convert to an amplitude of 1 and a quality factor of 5.
        formant.freq = static_cast<unsigned char>(SYNTH_T::numRandom() * 127.0f);
        formant.amp = 127;
        formant.q = 64;
    }
}

float FilterParams::getfreq() const
{
    // Linear with 64 as the zero point: 0 gives -5, 64 gives 0 and 127 gives about 4.92.
    return Pfreq * 0.078125f - 5.0f; // 5/64
}

float FilterParams::getq() const
{
    const float x = Pq * 0.007874016f; // 1/127
    // Squaring x spends more of the byte's range on low values: 0 gives 0.1, 64 about 4.9 and 127
    // about 999.1. Subtracting 0.9 keeps the lowest result above zero.
    return expf(6.9077554f * (x * x)) - 0.9f; // ln 1000
}

float FilterParams::getfreqtracking(float notefreq) const
{
    // The octaves between the note and 440 Hz, scaled by (Pfreqtrack - 64) / 64. For 880 Hz, 0
    // gives -1, 64 gives 0 and 127 gives about 0.98. The note frequency must be above zero for the
    // logarithm.
    return logf(notefreq * 0.0022727272f) * 0.02254211f // 1/440, 1/(64 ln 2)
           * static_cast<float>(Pfreqtrack - 64);
}

float FilterParams::getgain() const
{
    // Linear with 64 as the zero point: 0 gives -30 and 127 about 29.5.
    return Pgain * 0.46875f - 30.0f; // 30/64
}

float FilterParams::getcenterfreq() const
{
    // Two decades on a logarithmic scale: 0 gives 100, 64 about 1018 and 127 gives 10000.
    return 10000.0f * exp10f(Pcenterfreq * 0.015748031f - 2.0f); // 2/127
}

float FilterParams::getoctavesfreq() const
{
    // Runs from 0.25 at 0 to 10.25 at 127. It never reaches zero, which getfreqpos() relies on
    // when it divides by it.
    return Poctavesfreq * 0.07874016f + 0.25f; // 10/127
}

// The span is the ratio of the highest to the lowest frequency. Dividing the centre by its square
// root puts the centre in the logarithmic middle: centre 1000 and span 16 give 250 at the bottom
// and 4000 at the top.
double FilterParams::lowerEnd(float span) const
{
    return static_cast<double>(getcenterfreq()) / std::sqrt(static_cast<double>(span));
}

// Maps a position to a frequency in equal steps of pitch: 0 is the lower end, 0.5 the centre and 1
// the upper end. Positions above 1 are held at 1; negative ones are not limited and land below the
// lower end.
float FilterParams::getfreqx(float x) const
{
    if (x > 1.0f)
        x = 1.0f;
    const float span = exp2f(getoctavesfreq());
    return static_cast<float>(powf(span, x) * lowerEnd(span));
}

// The inverse of getfreqx() between 0 and 1: with a lower end of 250 and 4 octaves, 1000 gives
// 0.5. The result is not limited, so a frequency outside the range gives a position below 0 or
// above 1.
float FilterParams::getfreqpos(float freq) const
{
    const float lower = static_cast<float>(lowerEnd(exp2f(getoctavesfreq())));
    return (logf(freq) - logf(lower)) / (0.6931472f * getoctavesfreq()); // ln 2
}

float FilterParams::getformantfreq(unsigned char freq) const
{
    return getfreqx(freq * 0.007874016f); // 1/127
}

float FilterParams::getformantamp(unsigned char amp) const
{
    // The exponent falls from 4 to 0 as the byte rises: 0 gives 0.0001, 64 about 0.0104 and 127
    // gives 1.
    return powf(0.1f, amp * -0.031496063f + 4.0f); // 4/127
}

float FilterParams::getformantq(unsigned char q) const
{
    // 32 is neutral and gives 1; every 32 steps multiply by 5, so 0 gives 0.2, 64 gives 5 and 96
    // gives 25.
    return powf(25.0f, static_cast<float>(q - 32) * 0.015625f); // 1/64
}

// Copies the settings only. The change flag, time source, time stamp, default values and list
// links are left to the callers, which treat them differently. A new setting must be added here,
// or copies and pastes will miss it.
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

// A null source leaves the record at its defaults. Neither the change flag nor the time stamp is
// updated.
void FilterParams::getfromFilterParams(const FilterParams* src)
{
    defaults();
    if (src == nullptr)
        return;
    copyParameters(*src);
}

// The record keeps its own time source and default values, so it is stamped with its own time
// rather than the source's.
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

// Without a time source the stamp keeps its last value.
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

    // Each branch begun from here on must be ended again, or the entries that follow would land
    // inside the wrong element. The early return above comes before any branch is open.
    xml.beginbranch("FORMANT_FILTER");
    xml.addpar("num_formants", Pnumformants);
    xml.addpar("formant_slowness", Pformantslowness);
    xml.addpar("vowel_clearness", Pvowelclearness);
    xml.addpar("center_freq", Pcenterfreq);
    xml.addpar("octaves_freq", Poctavesfreq);
    for (int n = 0; n < vowelCount; ++n)
    {
        // The vowel number goes in as the branch's id, which is how getfromXML() finds the same
        // vowel again whatever the order of the elements.
        xml.beginbranch("VOWEL", n);
        add2XMLsection(xml, n);
        xml.endbranch();
    }
    xml.addpar("sequence_size", Psequencesize);
    xml.addpar("sequence_stretch", Psequencestretch);
    xml.addparbool("sequence_reversed", Psequencereversed);
    // All positions are written, including those beyond Psequencesize, so the unused tail of the
    // sequence survives saving and loading.
    for (int i = 0; i < sequenceLength; ++i)
    {
        xml.beginbranch("SEQUENCE_POS", i);
        xml.addpar("vowel_id", Pvowelsequence[i]);
        xml.endbranch();
    }
    xml.endbranch();
}

// Writes at the cursor, so the caller must already have entered the branch of vowel n.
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
    // A stored 200 comes back as 127, while a missing entry leaves the value exactly as it was.
    value = static_cast<unsigned char>(xml.getpar127(name, value));
}

} // namespace

// Nothing is reset first: whatever the document lacks keeps its present value. A caller that wants
// defaults for missing entries has to call defaults() beforehand.
void FilterParams::getfromXML(XMLwrapper& xml)
{
    read127(xml, "category", Pcategory);
    read127(xml, "type", Ptype);
    read127(xml, "freq", Pfreq);
    read127(xml, "q", Pq);
    read127(xml, "stages", Pstages);
    read127(xml, "freq_track", Pfreqtrack);
    read127(xml, "gain", Pgain);

    // The branch is absent from a compact document whose category is not 1. A failed enterbranch()
    // leaves the cursor where it was, so there must be no exitbranch() on this path or on the
    // skipped loop rounds below.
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
        // Limited to the last vowel rather than to 127, because the value is a vowel number; a
        // larger one would point past the table.
        Pvowelsequence[i] = static_cast<unsigned char>(
            xml.getpar("vowel_id", Pvowelsequence[i], 0, vowelCount - 1));
        xml.exitbranch();
    }
    xml.exitbranch();
}

// Expects the cursor inside the branch of vowel n and leaves it there. A missing formant keeps its
// values.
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

namespace {

// The cast is unchecked: it holds only in handlers of the top table, before the addressed object
// is replaced by a vowel.
FilterParams& recordOf(rtosc::RtData& d)
{
    return *static_cast<FilterParams*>(d.object);
}

//! The port's bound named key, cut to a byte as the comparisons are between
//! bytes; false when the port declares none.
bool metaBound(const rtosc::Port& port, const char* key, unsigned char& bound)
{
    const char* text = port.meta()[key];
    if (text == nullptr)
        return false;
    bound = static_cast<unsigned char>(std::strtol(text, nullptr, 10));
    return true;
}

//! Answers a query of field; otherwise stores the message's value, cut to its
//! low 8 bits and limited to the port's bounds, offering the old value for
//! undo when it changes and announcing the value even when it does not.
//! True when a value was stored.
bool serveByte(const char* msg, rtosc::RtData& d, unsigned char& field)
{
    // A message without arguments is a question and changes nothing; the false result keeps the
    // caller from flagging a change.
    if (rtosc_narguments(msg) == 0)
    {
        d.reply(d.address, "i", field);
        return false;
    }
    // The cut comes before the limits: with bounds 0 and 127, 200 is stored as 127, but 300 first
    // becomes 44 and stays 44, and -1 becomes 255 and then 127.
    auto v = static_cast<unsigned char>(rtosc_argument(msg, 0).i);
    unsigned char bound;
    if (metaBound(*d.port, "min", bound) && v < bound)
        v = bound;
    if (metaBound(*d.port, "max", bound) && v > bound)
        v = bound;
    // Compared after limiting and sent before the store, while field still holds the old value.
    // Sending 200 to a field already at 127 therefore offers no undo step.
    if (v != field)
        d.reply("undo_change", "sii", d.address, field, v);
    field = v;
    d.broadcast(d.address, "i", v);
    return true;
}

// The field is a template argument, so the handler needs no captured state and one body serves all
// the byte settings of a record.
template <unsigned char FilterParams::*field>
rtosc::Port::Handler bytePort()
{
    return [](const char* msg, rtosc::RtData& d) {
        FilterParams& record = recordOf(d);
        if (!serveByte(msg, d, record.*field))
            return;
        // Reached for every stored value, even one equal to the old, since serveByte() returns
        // true for both.
        record.changed = true;
        record.stamp();
    };
}

//! A formant does not know its record, so it neither flags nor stamps it.
template <unsigned char FilterParams::Formant::*field>
rtosc::Port::Handler formantBytePort()
{
    return [](const char* msg, rtosc::RtData& d) {
        // The result is dropped on purpose; the handler of the numbered vowel port, which still
        // knows the record, marks the change.
        serveByte(msg, d, static_cast<FilterParams::Formant*>(d.object)->*field);
    };
}

//! The decimal number at the first ASCII digit of a numbered port's address,
//! -1 when the address has no digit. Large numbers stop growing at
//! numberCeiling, which no table reaches, so they cannot wrap into range.
constexpr long numberCeiling = 1000000;
// Reading stops at the first character that is no digit, so "Pvowels3/Pformants2/freq" gives 3.
// The ceiling is tested before each step, so the result is at most 9999999.
long childNumber(const char* address)
{
    const char* p = address;
    while (*p != '\0' && (*p < '0' || *p > '9'))
        ++p;
    if (*p == '\0')
        return -1;
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (n < numberCeiling)
            n = n * 10 + (*p - '0');
    return n;
}

//! What follows the first '/' of the address: the message for the child's table.
const char* restOf(const char* address)
{
    // The result points into the same message, so the arguments behind the address can still be
    // read from it. Without a slash it is the empty text at the address's end.
    const char* slash = std::strchr(address, '/');
    return slash != nullptr ? slash + 1 : address + std::strlen(address);
}

//! The record reference held by a paste message's blob; null unless the blob
//! is exactly one reference long. Nothing is read through it here.
const void* blobReference(const char* msg)
{
    const rtosc_arg_t blob = rtosc_argument(msg, 0);
    const void* reference = nullptr;
    // The exact length matters because the copy below reads the full size of a pointer. The result
    // is still only a number to look up with findLive().
    if (blob.b.data == nullptr || blob.b.len != static_cast<int32_t>(sizeof reference))
        return nullptr;
    std::memcpy(&reference, blob.b.data, sizeof reference);
    return reference;
}

// Built at load leaf first, so every table exists before the one above
// points at it; destroyed at unload in reverse.

//! The ports of one formant; the addressed object is a formant record.
const rtosc::Ports subsubports = {
    {"freq::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Formant frequency\0", nullptr,
     formantBytePort<&FilterParams::Formant::freq>()},
    {"amp::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Strength of formant\0", nullptr,
     formantBytePort<&FilterParams::Formant::amp>()},
    {"q::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Quality Factor\0", nullptr,
     formantBytePort<&FilterParams::Formant::q>()},
};

//! The ports of one vowel; the addressed object is a vowel record.
const rtosc::Ports subports = {
    {"Pformants#12/", nullptr, &subsubports,
     [](const char* msg, rtosc::RtData& d) {
         // An out-of-range number is dropped without an answer, before it can index the formants.
         const long n = childNumber(msg);
         if (n < 0 || n >= FilterParams::formantsPerVowel)
             return;
         // The leaf handlers cast the addressed object to a formant, so it must be replaced before
         // the message is passed on.
         d.object = &static_cast<FilterParams::Vowel*>(d.object)->Pformants[n];
         subsubports.dispatch(restOf(msg), d, false);
     }},
};

} // namespace

// The text after a name's colon lists the arguments a port accepts: "::i" takes none, as a
// question, or one integer, while "self:" takes none. The min and max entries are not mere
// description, as serveByte() reads them to limit what it stores.
const rtosc::Ports FilterParams::ports = {
    {"self:", ":internal\0:class\0=FilterParams\0:documentation\0=port metadata\0", nullptr,
     [](const char*, rtosc::RtData& d) {
         // Sends the record's address itself as the blob's content. A paste message hands the same
         // bytes back, and blobReference() unpacks them.
         const FilterParams* self = &recordOf(d);
         d.reply(d.address, "b", sizeof self, &self);
     }},
    {"preset-type:", ":internal\0:documentation\0=clipboard type of object\0", nullptr,
     [](const char*, rtosc::RtData& d) { d.reply(d.address, "s", recordOf(d).type); }},
    {"paste:b", ":internal\0:documentation\0=paste port\0", nullptr,
     [](const char* msg, rtosc::RtData& d) {
         std::puts("rPaste...");
         // The result is ignored: if the source is gone or the blob is malformed, the record just
         // stays as it is.
         recordOf(d).pasteLive(blobReference(msg));
     }},
    {"paste-array:bi", ":internal\0:documentation\0=array paste port\0", nullptr,
     [](const char* msg, rtosc::RtData& d) {
         std::puts("rArrayPaste...");
         // The integer selects the vowel in both records; vowel 2 of the source replaces vowel 2
         // here.
         recordOf(d).pasteArrayLive(blobReference(msg), rtosc_argument(msg, 1).i);
     }},
    {"Pcategory::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Class of filter\0", nullptr,
     bytePort<&FilterParams::Pcategory>()},
    {"Ptype::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Filter Type\0", nullptr,
     bytePort<&FilterParams::Ptype>()},
    {"Pfreq::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Center Freq\0", nullptr,
     bytePort<&FilterParams::Pfreq>()},
    {"Pq::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Quality Factor (resonance/bandwidth)\0",
     nullptr, bytePort<&FilterParams::Pq>()},
    {"Pstages::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Filter Stages + 1\0", nullptr,
     bytePort<&FilterParams::Pstages>()},
    {"Pfreqtrack::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Frequency Tracking amount\0",
     nullptr, bytePort<&FilterParams::Pfreqtrack>()},
    {"Pgain::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Output Gain\0", nullptr,
     bytePort<&FilterParams::Pgain>()},
    {"Pnumformants::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Number of formants to be used\0",
     nullptr, bytePort<&FilterParams::Pnumformants>()},
    {"Pformantslowness::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Rate that formants change\0",
     nullptr, bytePort<&FilterParams::Pformantslowness>()},
    {"Pvowelclearness::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Cost for mixing vowels\0",
     nullptr, bytePort<&FilterParams::Pvowelclearness>()},
    {"Pcenterfreq::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Center Freq (formant)\0",
     nullptr, bytePort<&FilterParams::Pcenterfreq>()},
    {"Poctavesfreq::i",
     ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Number of octaves for formant\0", nullptr,
     bytePort<&FilterParams::Poctavesfreq>()},
    {"Psequencesize::i", ":parameter\0:min\0=0\0:max\0=8\0:documentation\0=Length of vowel sequence\0",
     nullptr, bytePort<&FilterParams::Psequencesize>()},
    {"Psequencestretch::i",
     ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=How modulators stretch the sequence\0",
     nullptr, bytePort<&FilterParams::Psequencestretch>()},
    {"Psequencereversed::T:F", ":parameter\0:documentation\0=If the modulator input is inverted\0",
     nullptr,
     [](const char* msg, rtosc::RtData& d) {
         FilterParams& record = recordOf(d);
         // The value travels in the type tag alone.
         if (rtosc_narguments(msg) == 0)
         {
             d.reply(d.address, record.Psequencereversed ? "T" : "F");
             return;
         }
         const bool value = rtosc_argument(msg, 0).T != 0;
         // Unlike the byte ports, an equal value ends here, with no announcement and no change
         // flagged.
         if (value == record.Psequencereversed)
             return;
         // Passes the message's own type tags on, "T" or "F", which carry the new value without
         // any argument data.
         d.broadcast(d.address, rtosc_argument_string(msg));
         record.Psequencereversed = value;
         record.changed = true;
         record.stamp();
     }},
    {"Pvowels:", ":documentation\0=Get Formant Vowels\0", nullptr,
     [](const char*, rtosc::RtData& d) {
         const FilterParams& record = recordOf(d);
         // Sends the whole vowel table as raw bytes, so the receiver must use the same memory
         // layout of vowels and formants.
         d.reply(d.address, "b", sizeof record.Pvowels, record.Pvowels);
     }},
    {"Pvowels#6/", nullptr, &subports,
     [](const char* msg, rtosc::RtData& d) {
         // Taken before the addressed object is replaced below, since recordOf() would no longer
         // be valid afterwards.
         FilterParams& record = recordOf(d);
         const long n = childNumber(msg);
         const char* rest = restOf(msg);
         // A formant the vowel does not have must not count as a change either.
         if (n < 0 || n >= vowelCount || childNumber(rest) >= formantsPerVowel)
             return;
         d.object = &record.Pvowels[n];
         subports.dispatch(rest, d, false);
         // Only a message with an argument sets a value; a question must leave the flag alone.
         if (rtosc_narguments(rest) > 0)
             record.changed = true;
         record.stamp();
     }},
    {"centerfreq:", ":documentation\0=Get the center frequency of the formant's graph\0", nullptr,
     [](const char*, rtosc::RtData& d) { d.reply(d.address, "f", recordOf(d).getcenterfreq()); }},
    {"octavesfreq:",
     ":documentation\0=Get the number of octave that the formant functions applies to\0", nullptr,
     [](const char*, rtosc::RtData& d) { d.reply(d.address, "f", recordOf(d).getoctavesfreq()); }},
};
