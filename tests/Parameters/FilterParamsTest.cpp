/*
 * Checks the filter parameter record by direct calls: its defaults, the laws that turn bytes into
 * physical values, copying and pasting, and the way through XML and the clipboard. Building or
 * resetting a record draws from a generator state shared by all records, so the fixture sets that
 * state before each test and several tests count the draws. Outcomes are mostly compared as lists
 * of integers from parameters(), against a copy of the record changed by hand. The XML tests first
 * write or build a branch, then enter it before reading, since reading starts at the document's
 * cursor.
 */
#include "Parameters/FilterParams.h"

#include "Misc/Config.h"
#include "Misc/Util.h"
#include "Misc/XMLwrapper.h"
#include "Parameters/AbsTime.h"
#include "Parameters/PresetsStore.h"
#include "Parameters/RecordRig.h"
#include "Misc/ReferenceDraws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

//! The generator's state after n steps from state, stepped here by its law.
uint32_t stepped(uint32_t state, int n)
{
    // Tells where the shared generator must stand after n draws, so a test can count draws without
    // seeing them: 72 for a whole record, 12 for one vowel.
    referencedraws::Draws draws(state);
    for (int i = 0; i < n; ++i)
        draws.next();
    return draws.state;
}

using recordrig::makeDistinct;
using recordrig::parameters;

//! The names of the cursor's children: the element name, and the "name"
//! attribute where there is one.
std::vector<std::string> children(const XMLwrapper& xml)
{
    // Keeps document order and repeats, so a list shows both the sequence and the number of
    // elements. A parameter reads "par freq", while a vowel has no name attribute and reads just
    // "VOWEL".
    std::vector<std::string> names;
    for (XmlNode node : xml.getBranch())
        names.push_back(node.has("name") ? node.name + " " + node["name"] : node.name);
    return names;
}

class FilterParamsTest : public ::testing::Test
{
protected:
    // The state is global; without this the drawn frequencies would depend on which tests ran
    // before.
    void SetUp() override { prng_state = 0x1234; }
};

// The defaults must draw the formant frequencies from the shared generator,
// 72 draws in vowel and formant order, and set every other field as listed.
TEST_F(FilterParamsTest, DefaultsDrawTheFormantFrequenciesInOrder)
{
    // The three numbers are the type, frequency and quality that this record starts with and
    // returns to on a reset.
    const FilterParams p(0, 0, 0, nullptr);
    // 6 vowels of 12 formants take one draw each, and nothing else in the construction may draw.
    EXPECT_EQ(prng_state, stepped(0x1234, 72));
    EXPECT_EQ(p.Ptype, 0);
    EXPECT_EQ(p.Pfreq, 0);
    EXPECT_EQ(p.Pq, 0);
    // Each entry is a draw times 127 with the fraction cut off. Vowel 1 carries on where vowel 0
    // stopped, so drawing formant by formant across the vowels would give other numbers.
    const int vowel0[] = {77, 75, 23, 36, 64, 72, 5, 31, 3, 48, 82, 45};
    const int vowel1[] = {21, 89, 77, 120, 109, 89, 113, 90, 99, 37, 39, 33};
    for (int i = 0; i < FilterParams::formantsPerVowel; ++i)
    {
        SCOPED_TRACE("formant " + std::to_string(i));
        EXPECT_EQ(p.Pvowels[0].Pformants[i].freq, vowel0[i]);
        EXPECT_EQ(p.Pvowels[1].Pformants[i].freq, vowel1[i]);
    }
    for (const auto& vowel : p.Pvowels)
        for (const auto& f : vowel.Pformants)
        {
            EXPECT_EQ(f.amp, 127);
            EXPECT_EQ(f.q, 64);
        }

    // Held as integers so that a failure prints numbers and not characters. The order here must
    // match the list of expected values below.
    const std::vector<int> fields = {p.Pcategory, p.Pstages, p.Pfreqtrack, p.Pgain,
                                     p.Pnumformants, p.Pformantslowness, p.Psequencesize,
                                     p.Psequencestretch, p.Psequencereversed, p.Pvowelclearness,
                                     p.Pcenterfreq, p.Poctavesfreq};
    EXPECT_EQ(fields, (std::vector<int>{0, 0, 64, 64, 3, 64, 3, 40, 0, 64, 64, 64}));
    // The eight positions count through the six vowels and start again: position 6 gets vowel 0
    // and position 7 vowel 1.
    EXPECT_EQ(std::vector<int>(std::begin(p.Pvowelsequence), std::end(p.Pvowelsequence)),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 0, 1}));
    // Filling in the defaults does not count as a change and leaves no stamp.
    EXPECT_FALSE(p.changed);
    EXPECT_EQ(p.lastUpdateTimestamp, 0);
}

// The one-argument form keeps its own stored defaults, which every later
// reset restores; a vowel reset draws 12 values for that vowel alone and a
// vowel number outside 0..5 draws and changes nothing.
TEST_F(FilterParamsTest, StoredDefaultsAndVowelResets)
{
    FilterParams p(nullptr);
    EXPECT_EQ(p.Ptype, 0);
    EXPECT_EQ(p.Pfreq, 64);
    EXPECT_EQ(p.Pq, 64);
    // Frequency 64 is the neutral middle: (64 / 64 - 1) * 5 = 0.
    EXPECT_EQ(p.getfreq(), 0.0f);
    EXPECT_NEAR(p.getq(), 4.879f, 1e-3f);
    // Moves every value away from its default first, so the reset has something to restore.
    makeDistinct(p);
    p.defaults();
    EXPECT_EQ(p.Ptype, 0);
    EXPECT_EQ(p.Pfreq, 64);
    EXPECT_EQ(p.Pq, 64);

    makeDistinct(p);
    const std::vector<int> before = parameters(p);
    // The nearest numbers outside on both sides and one far out.
    for (int n : {-1, 6, 100})
    {
        // Read anew for each number, so a draw is reported for the vowel that caused it.
        const uint32_t state = prng_state;
        p.defaults(n);
        EXPECT_EQ(prng_state, state) << "vowel " << n;
    }
    // Compared once after all three calls, which together must have left the record as it was.
    EXPECT_EQ(parameters(p), before);

    const uint32_t state = prng_state;
    p.defaults(2);
    EXPECT_EQ(prng_state, stepped(state, 12));
    // Replays the draws of the reset from the state saved before it, giving the expected
    // frequencies without a table of numbers.
    referencedraws::Draws draws(state);
    for (const auto& f : p.Pvowels[2].Pformants)
    {
        // Kept in single precision so that the product is cut to the same whole number as in the
        // record; a rounding difference near a whole number would shift it by one.
        const float x = draws.next();
        EXPECT_EQ(f.freq, static_cast<int>(x * 127.0f));
        EXPECT_EQ(f.amp, 127);
        EXPECT_EQ(f.q, 64);
    }
    EXPECT_EQ(p.Pvowels[1].Pformants[3].freq, 15); // vowel 1 kept its distinct values
}

// Each getter's law at the ends and the middle of its byte, against the
// numbers the law gives in exact arithmetic.
TEST_F(FilterParamsTest, GettersFollowTheirLaws)
{
    // The laws run in single precision; these are a few float steps of each result.
    constexpr double relative = 2e-6;
    // About 5.29 octaves, the width of the formant scale when its byte is at the default 64.
    const double octaves64 = 64.0 * 10.0 / 127.0 + 0.25;
    // The byte runs from 100 Hz to 10000 Hz on a logarithmic scale, so 64 gives about 1018.3 Hz.
    const double centre64 = 10000.0 * std::pow(10.0, 64.0 * 2.0 / 127.0 - 2.0);
    // The scale is centred: it begins half its octaves below the centre, at 1018.3 / 2^2.645,
    // about 162.8 Hz, and climbs by the full width as the byte goes to 127. Larger bytes stay at
    // the top.
    const auto formantHz = [&](double byte) {
        return centre64 / std::pow(2.0, octaves64 / 2.0) * std::pow(2.0, octaves64 * std::min(byte / 127.0, 1.0));
    };
    // Set prepares a record at its defaults and get reads one value from it. The formant getters
    // take their byte as an argument, so most of those need no preparation.
    struct Case
    {
        const char* name;
        std::function<void(FilterParams&)> set;
        std::function<float(const FilterParams&)> get;
        double expected;
    };
    // Frequency and gain divide by 64, not 127, so the top byte falls short of the round value:
    // (127 / 64 - 1) * 30 = 29.53125. Formant quality grows by a factor of 5 for every 32 steps
    // and is 1 at 32. Tracking multiplies the octaves away from 440 Hz by (amount - 64) / 64: 220
    // Hz at 96 gives -1 * 0.5 = -0.5.
    const Case cases[] = {
        {"getfreq at 0", [](FilterParams& p) { p.Pfreq = 0; }, [](const FilterParams& p) { return p.getfreq(); }, -5.0},
        {"getfreq at 127", [](FilterParams& p) { p.Pfreq = 127; }, [](const FilterParams& p) { return p.getfreq(); }, 4.921875},
        {"getq at 0 is 0.1, not 0", [](FilterParams& p) { p.Pq = 0; }, [](const FilterParams& p) { return p.getq(); }, 0.1},
        {"getq at 64", [](FilterParams& p) { p.Pq = 64; }, [](const FilterParams& p) { return p.getq(); },
         std::exp(std::log(1000.0) * (64.0 / 127.0) * (64.0 / 127.0)) - 0.9},
        {"getq at 127", [](FilterParams& p) { p.Pq = 127; }, [](const FilterParams& p) { return p.getq(); }, 999.1},
        {"getgain at 0", [](FilterParams& p) { p.Pgain = 0; }, [](const FilterParams& p) { return p.getgain(); }, -30.0},
        {"getgain at 127 is 29.53125, not 30", [](FilterParams& p) { p.Pgain = 127; },
         [](const FilterParams& p) { return p.getgain(); }, 29.53125},
        {"getcenterfreq at 0", [](FilterParams& p) { p.Pcenterfreq = 0; },
         [](const FilterParams& p) { return p.getcenterfreq(); }, 100.0},
        {"getcenterfreq at 127", [](FilterParams& p) { p.Pcenterfreq = 127; },
         [](const FilterParams& p) { return p.getcenterfreq(); }, 10000.0},
        {"getoctavesfreq at 0", [](FilterParams& p) { p.Poctavesfreq = 0; },
         [](const FilterParams& p) { return p.getoctavesfreq(); }, 0.25},
        {"getoctavesfreq at 127", [](FilterParams& p) { p.Poctavesfreq = 127; },
         [](const FilterParams& p) { return p.getoctavesfreq(); }, 10.25},
        {"getformantfreq of 0 (about 162.8 Hz)", [](FilterParams&) {},
         [](const FilterParams& p) { return p.getformantfreq(0); }, formantHz(0)},
        {"getformantfreq of 64 (about 1033.1 Hz)", [](FilterParams&) {},
         [](const FilterParams& p) { return p.getformantfreq(64); }, formantHz(64)},
        {"getformantfreq of 127 (about 6368 Hz)", [](FilterParams&) {},
         [](const FilterParams& p) { return p.getformantfreq(127); }, formantHz(127)},
        {"getformantfreq of 200 is that of 127", [](FilterParams&) {},
         [](const FilterParams& p) { return p.getformantfreq(200); }, formantHz(127)},
        {"getformantamp of 0", [](FilterParams&) {}, [](const FilterParams& p) { return p.getformantamp(0); }, 0.0001},
        {"getformantamp of 127", [](FilterParams&) {}, [](const FilterParams& p) { return p.getformantamp(127); }, 1.0},
        {"getformantq of 0", [](FilterParams&) {}, [](const FilterParams& p) { return p.getformantq(0); }, 0.2},
        {"getformantq of 32", [](FilterParams&) {}, [](const FilterParams& p) { return p.getformantq(32); }, 1.0},
        {"getformantq of 64", [](FilterParams&) {}, [](const FilterParams& p) { return p.getformantq(64); }, 5.0},
        {"getformantq of 96", [](FilterParams&) {}, [](const FilterParams& p) { return p.getformantq(96); }, 25.0},
        {"getfreqtracking of 880 Hz at 127", [](FilterParams& p) { p.Pfreqtrack = 127; },
         [](const FilterParams& p) { return p.getfreqtracking(880.0f); }, 63.0 / 64.0},
        {"getfreqtracking of 880 Hz at 0", [](FilterParams& p) { p.Pfreqtrack = 0; },
         [](const FilterParams& p) { return p.getfreqtracking(880.0f); }, -1.0},
        {"getfreqtracking of 220 Hz at 96", [](FilterParams& p) { p.Pfreqtrack = 96; },
         [](const FilterParams& p) { return p.getfreqtracking(220.0f); }, -0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FilterParams p(nullptr);
        c.set(p);
        // The tolerance grows with the value, about 0.02 at 10000, because float steps do. The
        // small fixed part keeps it from vanishing for results close to zero.
        EXPECT_NEAR(c.get(p), c.expected, std::fabs(c.expected) * relative + 1e-7);
    }

    // At 440 Hz tracking adds nothing, whatever its amount.
    for (int track : {0, 64, 127})
    {
        // The logarithm of 440 / 440 is 0, so the amount has nothing to multiply. The bound leaves
        // room for single-precision rounding.
        FilterParams p(nullptr);
        p.Pfreqtrack = static_cast<unsigned char>(track);
        EXPECT_LT(std::fabs(p.getfreqtracking(440.0f)), 2e-6f) << "amount " << track;
    }
    // The position on the formant scale inverts the scale up to its top.
    FilterParams p(nullptr);
    // Both calls use the same centre and width, so going from position to frequency and back must
    // return the position, both ends included.
    for (float x : {0.0f, 0.25f, 0.75f, 1.0f})
        EXPECT_NEAR(p.getfreqpos(p.getfreqx(x)), x, 2e-6f) << "x " << x;
    // Positions above 1 are held at the top, which is why the round trip above goes no further.
    EXPECT_EQ(p.getfreqx(3.0f), p.getfreqx(1.0f));
}

// Copying from another record takes its parameters and nothing of its own
// bookkeeping; paste takes the changed flag too and stamps; a vowel paste
// takes one vowel and stamps; a reset copy draws all the same.
TEST_F(FilterParamsTest, CopiesPastesAndTheChangedFlag)
{
    AbsTime clock(42);
    FilterParams src(nullptr);
    makeDistinct(src);
    // Set so that a plain copy which wrongly took the flag along would show.
    src.changed = true;

    {
        SCOPED_TRACE("getfromFilterParams");
        // Unusual defaults, so that a later return to them cannot be mistaken for values left by
        // the source.
        FilterParams p(3, 4, 5, &clock);
        const uint32_t state = prng_state;
        p.getfromFilterParams(&src);
        // The copy first resets the record, which draws for all formants even though the source's
        // values then replace them. The draws matter because they move the generator for whatever
        // is built next.
        EXPECT_EQ(prng_state, stepped(state, 72));
        EXPECT_EQ(parameters(p), parameters(src));
        EXPECT_FALSE(p.changed);
        EXPECT_EQ(p.lastUpdateTimestamp, 0);
        // Without a source only the reset remains. It brings back 3, 4 and 5, which also shows
        // that the copy before it did not replace the stored defaults.
        p.getfromFilterParams(nullptr);
        EXPECT_EQ(p.Ptype, 3);
        EXPECT_EQ(p.Pfreq, 4);
        EXPECT_EQ(p.Pq, 5);
    }
    for (const bool flag : {true, false})
    {
        SCOPED_TRACE(flag ? "paste of a changed record" : "paste of an unchanged record");
        FilterParams p(&clock);
        // Starts as the opposite of the source's flag, so in both rounds the paste has to change
        // it, once to set and once to clear.
        p.changed = !flag;
        src.changed = flag;
        // A different time in each round, neither of them 0, so the stamp must come from the clock
        // at the moment of the paste.
        clock.settime(flag ? 7 : 9);
        const uint32_t state = prng_state;
        p.paste(src);
        // Unlike the copy above, a paste assigns the values without a reset and so draws nothing.
        EXPECT_EQ(prng_state, state);
        EXPECT_EQ(parameters(p), parameters(src));
        EXPECT_EQ(p.changed, flag);
        EXPECT_EQ(p.lastUpdateTimestamp, flag ? 7 : 9);
        p.defaults();
        EXPECT_EQ(p.Pfreq, 64) << "the stored defaults are this record's own";
    }
    {
        SCOPED_TRACE("paste without a time source");
        // With no clock to ask, the paste must still take place and leave the stamp at 0.
        FilterParams p(nullptr);
        p.paste(src);
        EXPECT_EQ(p.lastUpdateTimestamp, 0);
    }
    {
        SCOPED_TRACE("pasteArray");
        FilterParams p(&clock);
        clock.settime(11);
        // A copy made before the paste, so the other five vowels are held to the values this
        // record already had.
        FilterParams expected = p;
        expected.Pvowels[4] = src.Pvowels[4];
        testing::internal::CaptureStdout();
        p.pasteArray(src, 4);
        p.pasteArray(src, 6);
        p.pasteArray(src, -1);
        // Only the paste of vowel 4 prints. The calls for 6 and -1 stay silent and leave the
        // record alone.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "FilterParameters::pasting-an-array<4>\n");
        EXPECT_EQ(parameters(p), parameters(expected));
        EXPECT_FALSE(p.changed);
        EXPECT_EQ(p.lastUpdateTimestamp, 11);
    }
}

// A compact document holds the formant section only for a formant filter;
// a full one always. The section writes every field where the reader finds it.
TEST_F(FilterParamsTest, XmlSectionCompactAndFull)
{
    // These seven parameters are written for every kind of filter and come first in the branch.
    const std::vector<std::string> head = {"par category", "par type",       "par freq", "par q",
                                           "par stages",   "par freq_track", "par gain"};
    struct Case
    {
        const char* name;
        unsigned char category;
        bool compact;
        bool formantSection;
    };
    // Category 1 is the formant filter. In a compact document it alone brings the section, while
    // the last case shows that a full document has it for another category too.
    for (const Case c : {Case{"analog, compact", 0, true, false}, Case{"formant, compact", 1, true, true},
                         Case{"state-variable, compact", 2, true, false},
                         Case{"analog, full", 0, false, true}})
    {
        SCOPED_TRACE(c.name);
        FilterParams p(nullptr);
        p.Pcategory = c.category;
        XMLwrapper xml;
        xml.compact = c.compact;
        xml.beginbranch("Pfilter");
        p.add2XML(xml);
        xml.endbranch();

        // The written branch was closed, so it has to be entered again before its children can be
        // listed.
        ASSERT_TRUE(xml.enterbranch("Pfilter"));
        std::vector<std::string> expected = head;
        if (c.formantSection)
            expected.push_back("FORMANT_FILTER");
        EXPECT_EQ(children(xml), expected);
        if (!c.formantSection)
            continue;

        ASSERT_TRUE(xml.enterbranch("FORMANT_FILTER"));
        expected = {"par num_formants", "par formant_slowness", "par vowel_clearness",
                    "par center_freq", "par octaves_freq"};
        // The vowels stand between the scale settings and the sequence settings, and the eight
        // sequence positions come last.
        expected.insert(expected.end(), 6, "VOWEL");
        expected.insert(expected.end(), {"par sequence_size", "par sequence_stretch",
                                         "par_bool sequence_reversed"});
        expected.insert(expected.end(), 8, "SEQUENCE_POS");
        EXPECT_EQ(children(xml), expected);
        // Vowels and formants are numbered from 0, so 5 and 11 are the last ones; finding them
        // complete shows that the writing loops reach their ends.
        ASSERT_TRUE(xml.enterbranch("VOWEL", 5));
        EXPECT_EQ(children(xml), std::vector<std::string>(12, "FORMANT"));
        ASSERT_TRUE(xml.enterbranch("FORMANT", 11));
        EXPECT_EQ(children(xml), (std::vector<std::string>{"par freq", "par amp", "par q"}));
    }

    // Every value survives a trip through the document's text.
    FilterParams written(nullptr);
    makeDistinct(written);
    // Not a formant filter, so the formant values make the trip only because the document is full.
    written.Pcategory = 0;
    XMLwrapper out;
    out.compact = false;
    out.beginbranch("Pfilter");
    written.add2XML(out);
    out.endbranch();
    char* text = out.getXMLdata();
    XMLwrapper in;
    ASSERT_TRUE(in.putXMLdata(text));
    // The text was allocated for the caller, who releases it with free once the second document
    // has parsed it.
    std::free(text);
    // Holds defaults and new random frequencies, so a value the reader missed would differ from
    // the written one.
    FilterParams read(nullptr);
    ASSERT_TRUE(in.enterbranch("Pfilter"));
    read.getfromXML(in);
    EXPECT_EQ(parameters(read), parameters(written));
}

// Reading limits what it finds, keeps what is absent, and leaves the changed
// flag and the stamp alone; a vowel number outside 0..5 reads and writes nothing.
TEST_F(FilterParamsTest, XmlReadingClampsAndKeepsWhatIsAbsent)
{
    // Built by hand to hold values outside their ranges and to leave most entries out, down to a
    // single formant of a single vowel.
    XMLwrapper xml;
    xml.beginbranch("Pfilter");
    xml.addpar("freq", 200);
    xml.addpar("gain", -3);
    xml.beginbranch("FORMANT_FILTER");
    xml.addpar("num_formants", 300);
    xml.beginbranch("VOWEL", 1);
    xml.beginbranch("FORMANT", 2);
    xml.addpar("amp", 140);
    xml.endbranch();
    xml.endbranch();
    xml.beginbranch("SEQUENCE_POS", 3);
    xml.addpar("vowel_id", 9);
    xml.endbranch();
    xml.addparbool("sequence_reversed", 1);
    xml.endbranch();
    xml.endbranch();

    FilterParams p(nullptr);
    makeDistinct(p);
    p.changed = true;
    // Copied after the distinct values are in place, so every field not listed below must keep its
    // value through the reading.
    FilterParams expected = p;
    expected.Pfreq = 127;
    expected.Pgain = 0;
    expected.Pnumformants = 127;
    expected.Pvowels[1].Pformants[2].amp = 127;
    // A sequence position names a vowel, so 9 is limited to 5, the last one, and not to 127.
    expected.Pvowelsequence[3] = 5;
    expected.Psequencereversed = true;
    ASSERT_TRUE(xml.enterbranch("Pfilter"));
    p.getfromXML(xml);
    EXPECT_EQ(parameters(p), parameters(expected));
    // The flag was set beforehand, so this shows that reading does not clear it.
    EXPECT_TRUE(p.changed);
    EXPECT_EQ(p.lastUpdateTimestamp, 0);

    // Without the formant branch every formant value stays.
    XMLwrapper plain;
    plain.beginbranch("Pfilter");
    plain.addpar("q", 3);
    plain.endbranch();
    FilterParams q(nullptr);
    makeDistinct(q);
    // The earlier expectation is replaced as a whole by the values of the second record.
    expected = q;
    expected.Pq = 3;
    ASSERT_TRUE(plain.enterbranch("Pfilter"));
    q.getfromXML(plain);
    EXPECT_EQ(parameters(q), parameters(expected));

    // Sections outside the six vowels.
    XMLwrapper sections;
    const std::vector<std::string> before = children(sections);
    q.add2XMLsection(sections, 6);
    q.add2XMLsection(sections, -1);
    EXPECT_EQ(children(sections), before);
    // The document does hold a formant section here, so the refusal has to come from the vowel
    // number. Expected still describes the record, since the writing calls above do not alter it
    // either.
    q.getfromXMLsection(xml, 6);
    q.getfromXMLsection(xml, -1);
    EXPECT_EQ(parameters(q), parameters(expected));
}

// The record is a preset object of type "Pfilter": a copy to the clipboard
// writes the whole record, formant section included, under that branch.
TEST_F(FilterParamsTest, CopiesToTheClipboardAsPfilter)
{
    Config config;
    PresetsStore store(config);
    FilterParams p(nullptr);
    makeDistinct(p);
    // With a category other than the formant filter, the formant values reach the clipboard only
    // if the copy writes the full form.
    p.Pcategory = 0;
    p.copy(store, nullptr);
    EXPECT_TRUE(p.checkclipboardtype(store));
    EXPECT_TRUE(store.checkclipboardtype("Pfilter"));

    XMLwrapper xml;
    // Fetches the clipboard's content into a new document, from which a record is read as from any
    // other.
    ASSERT_TRUE(store.pasteclipboard(xml));
    ASSERT_TRUE(xml.enterbranch("Pfilter"));
    // Starts from its own defaults, so equality with the copied record can come only from the
    // clipboard.
    FilterParams pasted(nullptr);
    pasted.getfromXML(xml);
    EXPECT_EQ(parameters(pasted), parameters(p));
}

} // namespace
