/*
 * Sends OSC messages to the port tables of a filter parameter record and checks the answers, the
 * record's values, its changed flag and its time stamp. A message goes through a Rig, whose
 * context points at a record of its own and collects what the ports send. The outcome is mostly
 * compared with a copy of the record changed by hand, so a port that also touches a neighbouring
 * field fails. Paste messages carry the address of another record in a blob, so the tests keep the
 * source alive, or end it on purpose, before the message is served.
 */
#include "Parameters/FilterParams.h"

#include "Parameters/AbsTime.h"
#include "Parameters/RecordRig.h"
#include "platform/MessageCapture.h"

#include <ports.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using osctest::Capture;
using osctest::hex;
using osctest::intArg;
using osctest::message;
using recordrig::makeDistinct;
using recordrig::parameters;

// Must differ from 0, which is the stamp the tests expect of a record that no message has stamped.
constexpr int64_t nowTicks = 42; //!< the clock's time while a message is served

// The argument only points at the bytes, so they must stay in place until the message has been
// built from it.
rtosc_arg_t blobArg(const void* data, size_t size)
{
    rtosc_arg_t a{};
    a.b.len = static_cast<int32_t>(size);
    a.b.data = static_cast<const uint8_t*>(data);
    return a;
}

//! A blob holding a reference, as "self:" hands one out.
rtosc_arg_t referenceArg(const void* const& reference)
{
    // The blob's content is the pointer itself, not the record behind it. The parameter is a
    // reference because the address taken here must be that of the caller's variable; a by-value
    // parameter would be gone on return and leave the blob dangling.
    return blobArg(&reference, sizeof reference);
}

//! A record at its defaults with a clock, its flag clear and never stamped,
//! addressed by a context that keeps every answer.
struct Rig
{
    // Stands before the record because the record is built with its address; members are destroyed
    // in reverse, so the clock also outlasts it.
    AbsTime clock{nowTicks};
    FilterParams record{&clock};
    Capture d;

    // The context keeps the address of this Rig's own record, so a Rig has to stay where it was
    // built.
    Rig() { d.object = &record; }
    void send(const std::vector<char>& m) { FilterParams::ports.dispatch(m.data(), d, false); }
    //! What the message printed on the standard output.
    std::string sendPrinting(const std::vector<char>& m)
    {
        // The paste ports print while they run, so the capture must begin before the message is
        // sent. It also keeps their output out of the test log.
        testing::internal::CaptureStdout();
        send(m);
        return testing::internal::GetCapturedStdout();
    }
};

//! A metadata text as ":key=value :key ...", walked here entry by entry.
std::string entries(const char* meta)
{
    // The forwarding ports with a numbered sub-table carry no metadata at all.
    if (meta == nullptr)
        return "none";
    // The metadata is a run of zero-terminated strings closed by an empty one, so each step skips
    // a string and its terminator. Only a string starting with a colon gets a space before it:
    // ":min", "=0", ":max", "=127" become ":min=0 :max=127".
    std::string s;
    for (const char* e = meta; *e != '\0'; e += std::strlen(e) + 1)
        s += (!s.empty() && *e == ':' ? " " : "") + std::string(e);
    return s;
}

// One string per port, in table order, so that a failure shows the differing row. A sub-table or a
// missing handler adds a mark; a plain port with a handler gets none.
std::vector<std::string> rows(const rtosc::Ports& table)
{
    std::vector<std::string> r;
    for (const rtosc::Port& port : table)
        r.push_back(std::string(port.pattern) + " | " + entries(port.metadata)
                    + (port.subTable != nullptr ? " | table" : "") + (port.handler ? "" : " | no handler"));
    return r;
}

} // namespace

// A host finds the ports by these exact names, argument lists and metadata
// texts, in this order, with the vowels and formants as numbered sub-tables.
TEST(FilterParamsPorts, TablesHoldEveryPortInOrder)
{
    // The part after the name lists the accepted arguments: "::i" takes either none, as a query,
    // or one integer, while a single colon with nothing behind it takes no argument.
    const std::vector<std::string> top = {
        "self: | :internal :class=FilterParams :documentation=port metadata",
        "preset-type: | :internal :documentation=clipboard type of object",
        "paste:b | :internal :documentation=paste port",
        "paste-array:bi | :internal :documentation=array paste port",
        "Pcategory::i | :parameter :min=0 :max=127 :documentation=Class of filter",
        "Ptype::i | :parameter :min=0 :max=127 :documentation=Filter Type",
        "Pfreq::i | :parameter :min=0 :max=127 :documentation=Center Freq",
        "Pq::i | :parameter :min=0 :max=127 :documentation=Quality Factor (resonance/bandwidth)",
        "Pstages::i | :parameter :min=0 :max=127 :documentation=Filter Stages + 1",
        "Pfreqtrack::i | :parameter :min=0 :max=127 :documentation=Frequency Tracking amount",
        "Pgain::i | :parameter :min=0 :max=127 :documentation=Output Gain",
        "Pnumformants::i | :parameter :min=0 :max=127 :documentation=Number of formants to be used",
        "Pformantslowness::i | :parameter :min=0 :max=127 :documentation=Rate that formants change",
        "Pvowelclearness::i | :parameter :min=0 :max=127 :documentation=Cost for mixing vowels",
        "Pcenterfreq::i | :parameter :min=0 :max=127 :documentation=Center Freq (formant)",
        "Poctavesfreq::i | :parameter :min=0 :max=127 :documentation=Number of octaves for formant",
        "Psequencesize::i | :parameter :min=0 :max=8 :documentation=Length of vowel sequence",
        "Psequencestretch::i | :parameter :min=0 :max=127 :documentation=How modulators stretch the sequence",
        "Psequencereversed::T:F | :parameter :documentation=If the modulator input is inverted",
        "Pvowels: | :documentation=Get Formant Vowels",
        "Pvowels#6/ | none | table",
        "centerfreq: | :documentation=Get the center frequency of the formant's graph",
        "octavesfreq: | :documentation=Get the number of octave that the formant functions applies to",
    };
    const std::vector<std::string> vowel = {"Pformants#12/ | none | table"};
    const std::vector<std::string> formant = {
        "freq::i | :parameter :min=0 :max=127 :documentation=Formant frequency",
        "amp::i | :parameter :min=0 :max=127 :documentation=Strength of formant",
        "q::i | :parameter :min=0 :max=127 :documentation=Quality Factor",
    };
    EXPECT_EQ(rows(FilterParams::ports), top);
    // Stops the test before index 20 is used on a table that is too short.
    ASSERT_EQ(FilterParams::ports.size(), 23u);
    // Counted from 0, row 20 is "Pvowels#6/", the port that leads on to a vowel. Inserting a port
    // before it moves this index.
    const rtosc::Ports* vowels = FilterParams::ports[20].subTable;
    ASSERT_NE(vowels, nullptr);
    EXPECT_EQ(rows(*vowels), vowel);
    const rtosc::Ports* formants = (*vowels)[0].subTable;
    ASSERT_NE(formants, nullptr);
    EXPECT_EQ(rows(*formants), formant);
}

// Every setting port must limit, offer undo only on a change, announce, flag
// and stamp as the record's consumers expect; queries and refused addresses
// must change nothing at all.
TEST(FilterParamsPorts, MessagesQuerySetAndRefuse)
{
    using Change = std::function<void(FilterParams&)>;
    // One message against a fresh record. Setup runs before the expected copy is taken and change
    // is applied to that copy alone, so whatever setup does counts as the starting state.
    struct Case
    {
        const char* what;
        Change setup;
        std::vector<char> msg;
        std::vector<std::string> sent; // "@self" stands for the record's reference
        Change change;                 // what the message must change
        bool flagged;
        bool stamped;
    };
    // An empty function means nothing to do. Calling it would throw, so the loop tests each
    // function before the call.
    const Change none;
    rtosc_arg_t t{};
    // An undo answer holds the address, the old value and the new one: 64 and 127 when 200 is sent
    // to a default Pfreq. The last formant's frequency is first set to 10 because its default is a
    // random draw and the undo text needs a known old value. The huge numbers are 2^32 + 2 and
    // 2^32, which would turn into the existing vowel 2 and formant 0 if cut to 32 bits.
    const std::vector<Case> cases = {
        {"a query answers and changes nothing", none, message("Pfreq", ""), {"reply Pfreq i 64"}, none,
         false, false},
        {"200 is limited to 127", none, message("Pfreq", "i", {intArg(200)}),
         {"reply undo_change sii Pfreq 64 127", "broadcast Pfreq i 127"},
         [](FilterParams& p) { p.Pfreq = 127; }, true, true},
        {"300 is cut to 8 bits (44) before the limit", none, message("Pfreq", "i", {intArg(300)}),
         {"reply undo_change sii Pfreq 64 44", "broadcast Pfreq i 44"},
         [](FilterParams& p) { p.Pfreq = 44; }, true, true},
        {"-1 is 255, limited to 127", none, message("Pfreq", "i", {intArg(-1)}),
         {"reply undo_change sii Pfreq 64 127", "broadcast Pfreq i 127"},
         [](FilterParams& p) { p.Pfreq = 127; }, true, true},
        {"an equal value: no undo, still announced and flagged", none, message("Pgain", "i", {intArg(64)}),
         {"broadcast Pgain i 64"}, none, true, true},
        {"the sequence length is limited to 8", none, message("Psequencesize", "i", {intArg(20)}),
         {"reply undo_change sii Psequencesize 3 8", "broadcast Psequencesize i 8"},
         [](FilterParams& p) { p.Psequencesize = 8; }, true, true},
        {"the formant count takes up to 127", none, message("Pnumformants", "i", {intArg(127)}),
         {"reply undo_change sii Pnumformants 3 127", "broadcast Pnumformants i 127"},
         [](FilterParams& p) { p.Pnumformants = 127; }, true, true},
        {"a float is no value of a byte port", none, message("Pfreq", "f", {t}), {}, none, false, false},

        {"toggle: a query of a clear flag", none, message("Psequencereversed", ""),
         {"reply Psequencereversed F"}, none, false, false},
        {"toggle: true when already set does nothing",
         [](FilterParams& p) { p.Psequencereversed = true; }, message("Psequencereversed", "T"), {}, none,
         false, false},
        {"toggle: false when set", [](FilterParams& p) { p.Psequencereversed = true; },
         message("Psequencereversed", "F"), {"broadcast Psequencereversed F"},
         [](FilterParams& p) { p.Psequencereversed = false; }, true, true},
        {"toggle: true when clear", none, message("Psequencereversed", "T"),
         {"broadcast Psequencereversed T"}, [](FilterParams& p) { p.Psequencereversed = true; }, true,
         true},

        {"a formant through both forwarding ports", none,
         message("Pvowels2/Pformants5/amp", "i", {intArg(100)}),
         {"reply undo_change sii Pvowels2/Pformants5/amp 127 100",
          "broadcast Pvowels2/Pformants5/amp i 100"},
         [](FilterParams& p) { p.Pvowels[2].Pformants[5].amp = 100; }, true, true},
        {"a formant query leaves the flag, yet stamps", none, message("Pvowels2/Pformants5/amp", ""),
         {"reply Pvowels2/Pformants5/amp i 127"}, none, false, true},
        {"the last formant of the last vowel, limited",
         [](FilterParams& p) { p.Pvowels[5].Pformants[11].freq = 10; },
         message("Pvowels5/Pformants11/freq", "i", {intArg(200)}),
         {"reply undo_change sii Pvowels5/Pformants11/freq 10 127",
          "broadcast Pvowels5/Pformants11/freq i 127"},
         [](FilterParams& p) { p.Pvowels[5].Pformants[11].freq = 127; }, true, true},
        {"vowel 6 reaches no record", none, message("Pvowels6/Pformants0/amp", "i", {intArg(100)}), {},
         none, false, false},
        {"formant 12 reaches no record", none, message("Pvowels2/Pformants12/amp", "i", {intArg(100)}), {},
         none, false, false},
        {"a huge vowel number reaches no record", none,
         message("Pvowels4294967298/Pformants0/amp", "i", {intArg(100)}), {}, none, false, false},
        {"a huge formant number reaches no record", none,
         message("Pvowels0/Pformants4294967296/amp", "i", {intArg(100)}), {}, none, false, false},

        {"self", none, message("self", ""), {"reply self b @self"}, none, false, false},
        {"preset type", none, message("preset-type", ""), {"reply preset-type s Pfilter"}, none, false,
         false},
        {"octaves of the formant scale at 127", [](FilterParams& p) { p.Poctavesfreq = 127; },
         message("octavesfreq", ""), {"reply octavesfreq f 10.25"}, none, false, false},
        {"centre of the formant scale at 0", [](FilterParams& p) { p.Pcenterfreq = 0; },
         message("centerfreq", ""), {"reply centerfreq f 100"}, none, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new record, context and clock for each case, so no flag, stamp or collected answer
        // carries over to the next.
        Rig rig;
        if (c.setup)
            c.setup(rig.record);
        // Has to be a copy of this very record: a separately built one would hold other random
        // formant frequencies and never compare equal.
        FilterParams expected(rig.record);
        if (c.change)
            c.change(expected);

        rig.send(c.msg);

        // The answer to "self:" holds the bytes of the record's address, known only at run time.
        // They are turned into hex here and put in place of "@self".
        const void* self = &rig.record;
        std::vector<std::string> sent = c.sent;
        // The length test comes first because size() - 5 would wrap around for a shorter string.
        for (std::string& s : sent)
            if (s.size() > 5 && s.compare(s.size() - 5, 5, "@self") == 0)
                s.replace(s.size() - 5, 5, hex(&self, sizeof self));
        EXPECT_EQ(rig.d.sent, sent);
        EXPECT_EQ(parameters(rig.record), parameters(expected));
        EXPECT_EQ(rig.record.changed, c.flagged);
        // The stamp is either the clock's time or still 0. It does not simply follow the flag: a
        // formant query stamps without flagging.
        EXPECT_EQ(rig.record.lastUpdateTimestamp, c.stamped ? nowTicks : 0);
        // A message forwarded through a vowel and a formant has to hand the context back as it
        // came, with the address empty and, below, the object pointing at the record again.
        EXPECT_EQ(rig.d.address[0], '\0');
        EXPECT_EQ(rig.d.object, &rig.record);
    }
}

// "Pvowels:" must send the whole vowel block, vowel after vowel, formant after
// formant, each as freq, amp, q.
TEST(FilterParamsPorts, VowelBlockInOrder)
{
    Rig rig;
    makeDistinct(rig.record);
    // Two markers whose places in the block are worked out by hand below, so the order is checked
    // apart from the loop that builds the expected bytes.
    rig.record.Pvowels[0].Pformants[0].amp = 11;
    rig.record.Pvowels[1].Pformants[0].amp = 99;
    // Built in the order the block must have, with the vowel as the outer loop and three bytes to
    // a formant.
    std::vector<uint8_t> expected;
    for (const FilterParams::Vowel& v : rig.record.Pvowels)
        for (const FilterParams::Formant& f : v.Pformants)
            expected.insert(expected.end(), {f.freq, f.amp, f.q});

    rig.send(message("Pvowels", ""));

    ASSERT_EQ(rig.d.blobs.size(), 1u);
    const std::vector<uint8_t>& block = rig.d.blobs[0];
    // 6 vowels of 12 formants with 3 bytes each make 216. The check also keeps the two fixed
    // indices below within the block.
    ASSERT_EQ(block.size(), 216u);
    EXPECT_EQ(block[1], 11);  // amp of formant 0 of vowel 0
    // A vowel takes 12 * 3 = 36 bytes, so vowel 1 starts at 36 and its first amp is one further.
    EXPECT_EQ(block[37], 99); // amp of formant 0 of vowel 1
    EXPECT_EQ(block, expected);
    EXPECT_FALSE(rig.record.changed);
}

// A paste must take over a live record whole, its flag included; an array
// paste only the one vowel, leaving the flag.
TEST(FilterParamsPorts, PastesFromALiveRecord)
{
    // Has no clock, so a stamp found on the target can only come from the target's own.
    FilterParams source(nullptr);
    makeDistinct(source);
    // The target starts with a clear flag, so a set flag after the paste must have come from the
    // source.
    source.changed = true;
    const void* reference = &source;

    // The paste port prints its line and the record then matches the source in every parameter,
    // random frequencies included.
    Rig whole;
    EXPECT_EQ(whole.sendPrinting(message("paste", "b", {referenceArg(reference)})), "rPaste...\n");
    EXPECT_EQ(parameters(whole.record), parameters(source));
    EXPECT_TRUE(whole.record.changed);
    EXPECT_EQ(whole.record.lastUpdateTimestamp, nowTicks);

    Rig one;
    // Taken before the paste, so it keeps the target's own drawn frequencies in the five vowels
    // that must not change.
    FilterParams expected(one.record);
    expected.Pvowels[3] = source.Pvowels[3];
    EXPECT_EQ(one.sendPrinting(message("paste-array", "bi", {referenceArg(reference), intArg(3)})),
              "rArrayPaste...\nFilterParameters::pasting-an-array<3>\n");
    EXPECT_EQ(parameters(one.record), parameters(expected));
    // The source's flag is set, so this would fail if the array paste took it over as the whole
    // paste does.
    EXPECT_FALSE(one.record.changed);
    EXPECT_EQ(one.record.lastUpdateTimestamp, nowTicks);
    EXPECT_TRUE(one.d.sent.empty());
}

// A paste blob that does not hold a live record's reference must be ignored
// without reading through it, as must a vowel the record does not have.
TEST(FilterParamsPorts, PasteRefusesAnythingButALiveRecord)
{
    // Stays alive throughout, so the cases that use its address are refused for the blob's size or
    // the vowel number and not for a dead source.
    FilterParams source(nullptr);
    makeDistinct(source);
    const void* live = &source;
    // Lies within a live record without being its address. Only an exact match with a record's
    // address may count, so a test for lying inside one would wrongly accept it.
    const void* inside = &source.Pfreq;
    const void* null = nullptr;

    // Raw storage lets the record end while its memory remains, and placement new needs it aligned
    // for the type.
    alignas(FilterParams) unsigned char deadStorage[sizeof(FilterParams)];
    FilterParams* deadRecord = new (deadStorage) FilterParams(nullptr);
    makeDistinct(*deadRecord);
    // Called by hand because the storage is a plain array that must not be deleted. From here on
    // the address names no live record.
    deadRecord->~FilterParams();
    const void* dead = deadStorage;

    alignas(FilterParams) unsigned char junk[sizeof(FilterParams)];
    std::memset(junk, 0x55, sizeof junk); // no valid bool: reading it as a record trips the sanitizer
    const void* foreign = junk;

    // Starts with a valid reference followed by zero bytes, so a port that read only the first
    // pointer's worth would accept it. The case must fail on the length alone.
    uint8_t padded[2 * sizeof live] = {};
    std::memcpy(padded, &live, sizeof live);

    struct Case
    {
        const char* what;
        std::vector<char> msg;
    };
    // The array cases pair a good reference with a vowel just outside 0 to 5, or vowel 0 with a
    // bad reference, so each has a single cause for refusal.
    const std::vector<Case> cases = {
        {"half a reference", message("paste", "b", {blobArg(&live, sizeof live / 2)})},
        {"a reference and more", message("paste", "b", {blobArg(padded, sizeof padded)})},
        {"an empty blob", message("paste", "b", {blobArg(padded, 0)})},
        {"a null reference", message("paste", "b", {referenceArg(null)})},
        {"a dead record", message("paste", "b", {referenceArg(dead)})},
        {"no record at all", message("paste", "b", {referenceArg(foreign)})},
        {"a field inside a live record", message("paste", "b", {referenceArg(inside)})},
        {"array: vowel 6", message("paste-array", "bi", {referenceArg(live), intArg(6)})},
        {"array: vowel -1", message("paste-array", "bi", {referenceArg(live), intArg(-1)})},
        {"array: a dead record", message("paste-array", "bi", {referenceArg(dead), intArg(0)})},
        {"array: no record at all", message("paste-array", "bi", {referenceArg(foreign), intArg(0)})},
        {"array: half a reference",
         message("paste-array", "bi", {blobArg(&live, sizeof live / 2), intArg(0)})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        const FilterParams before(rig.record);
        // An OSC message begins with its zero-terminated address, so the comparison stops there
        // and does not reach the arguments.
        const bool array = std::strcmp(c.msg.data(), "paste-array") == 0;
        // The port's own line appears even when the paste is refused. For an array paste the
        // second line, printed when a vowel is really taken, must be absent.
        EXPECT_EQ(rig.sendPrinting(c.msg), array ? "rArrayPaste...\n" : "rPaste...\n");
        EXPECT_EQ(parameters(rig.record), parameters(before));
        EXPECT_FALSE(rig.record.changed);
        EXPECT_EQ(rig.record.lastUpdateTimestamp, 0);
        EXPECT_TRUE(rig.d.sent.empty());
    }
}

// A copied record must be live on its own: pastable while it lives, refused
// once it is gone, and its end must not take the original off the list.
TEST(FilterParamsPorts, CopiesAreLiveRecordsOfTheirOwn)
{
    FilterParams original(nullptr);
    makeDistinct(original);
    // On the heap, so that no record of a later Rig takes its place.
    auto copy = std::make_unique<FilterParams>(original);
    // Differs from the default 64, so the target's value tells whether the paste took place.
    copy->Pfreq = 3;
    const void* copyReference = copy.get();
    {
        Rig rig;
        rig.sendPrinting(message("paste", "b", {referenceArg(copyReference)}));
        EXPECT_EQ(rig.record.Pfreq, 3);
    }
    // The copy ends here while its old address is kept, which makes the next message name a record
    // that is gone.
    copy.reset();
    Rig afterCopy;
    afterCopy.sendPrinting(message("paste", "b", {referenceArg(copyReference)}));
    // Still the default, so the paste from the ended copy was ignored.
    EXPECT_EQ(afterCopy.record.Pfreq, 64);

    // Tried after the copy has ended: if the copy's end had also removed the original, this paste
    // would be refused and the values would differ.
    const void* originalReference = &original;
    Rig fromOriginal;
    fromOriginal.sendPrinting(message("paste", "b", {referenceArg(originalReference)}));
    EXPECT_EQ(parameters(fromOriginal.record), parameters(original));
}
