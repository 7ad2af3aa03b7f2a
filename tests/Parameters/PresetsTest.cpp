#include "Parameters/Presets.h"
#include "Parameters/PresetsArray.h"
#include "Parameters/PresetsStore.h"

#include "Misc/Config.h"
#include "Misc/TempDir.h"
#include "Misc/XMLwrapper.h"
#include "Parameters/PresetProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

//! A store whose slot 0 is a fresh temporary directory.
struct StoreRig
{
    StoreRig() { config.presetDirs[0] = dir.path; }
    TempDir dir;
    Config config;
    PresetsStore store{config};

    //! The clipboard's content in a document of its own.
    std::unique_ptr<XMLwrapper> clipboard()
    {
        auto xml = std::make_unique<XMLwrapper>();
        EXPECT_TRUE(store.pasteclipboard(*xml));
        return xml;
    }
};

//! The names of the files in a directory.
std::vector<std::string> filesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A clipboard copy must carry every value (compact cleared) under the
// object's type, and be recognised as the object's own kind.
TEST(PresetsCopy, ClipboardHoldsEveryValue)
{
    StoreRig rig;
    SectionProbe sections("Pfilter");
    PlainProbe plain("Peffect");
    struct Case {
        Presets* object;
        const char* type;
        const char* entry;
    };
    const Case cases[] = {{&sections, "Pfilter", "whole"}, {&plain, "Peffect", "plain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        c.object->copy(rig.store, nullptr);
        auto xml = rig.clipboard();
        ASSERT_TRUE(xml->enterbranch(c.type));
        EXPECT_NE(xml->getpar127(c.entry, -1), -1);
        EXPECT_EQ(xml->getpar127("full", 0), 1);
        EXPECT_TRUE(c.object->checkclipboardtype(rig.store));
        EXPECT_TRUE(rig.store.checkclipboardtype(c.type));
    }
    // The clipboard now holds the plain object's kind only.
    EXPECT_FALSE(sections.checkclipboardtype(rig.store));
    EXPECT_FALSE(rig.store.checkclipboardtype("Peffec"));
    EXPECT_TRUE(filesIn(rig.dir.path).empty());
}

// A copy to a file keeps the document compact and names the file after the
// legalised name and the type less its first letter.
TEST(PresetsCopy, FileCopy)
{
    StoreRig rig;
    SectionProbe probe("Pfilter", 9);
    probe.copy(rig.store, "Bright Sweep");
    ASSERT_EQ(filesIn(rig.dir.path), std::vector<std::string>{"Bright Sweep.filter.mvp"});
    XMLwrapper xml;
    ASSERT_EQ(xml.loadXMLfile(rig.dir / "Bright Sweep.filter.mvp"), 0);
    ASSERT_TRUE(xml.enterbranch("Pfilter"));
    EXPECT_EQ(xml.getpar127("whole", 0), 9);
    EXPECT_EQ(xml.getpar127("full", 0), 0);
    // Nothing went to the clipboard.
    XMLwrapper untouched;
    EXPECT_FALSE(rig.store.pasteclipboard(untouched));
}

// Every oscillator type pastes into every other: they share the clipboard
// type "Plfo", but files keep the full type.
TEST(PresetsCopy, PlfoTypesShareTheClipboard)
{
    StoreRig rig;
    SectionProbe lfo("Plfo");
    SectionProbe voice("VoicePlfo2");
    SectionProbe filter("Pfilter");
    for (SectionProbe* from : {&lfo, &voice}) {
        SCOPED_TRACE(from->presettype());
        from->copy(rig.store, nullptr);
        auto xml = rig.clipboard();
        EXPECT_TRUE(xml->enterbranch("Plfo"));
        EXPECT_TRUE(lfo.checkclipboardtype(rig.store));
        EXPECT_TRUE(voice.checkclipboardtype(rig.store));
        EXPECT_TRUE(rig.store.checkclipboardtype("AnyPlfoAtAll"));
        EXPECT_FALSE(filter.checkclipboardtype(rig.store));
    }
    voice.copy(rig.store, "v");
    XMLwrapper xml;
    ASSERT_EQ(xml.loadXMLfile(rig.dir / "v.oicePlfo2.mvp"), 0);
    EXPECT_TRUE(xml.enterbranch("VoicePlfo2"));
}

// A section copy is its own kind: type and branch get the letter n, and
// only the section is written.
TEST(PresetsCopy, SectionCopy)
{
    StoreRig rig;
    SectionProbe probe("Pfilter");
    probe.copy(rig.store, 3, nullptr);
    {
        auto xml = rig.clipboard();
        EXPECT_FALSE(xml->enterbranch("Pfilter"));
        ASSERT_TRUE(xml->enterbranch("Pfiltern"));
        EXPECT_EQ(xml->getpar127("section", -1), 3);
        EXPECT_EQ(xml->getpar127("whole", -1), -1);
    }
    EXPECT_FALSE(probe.checkclipboardtype(rig.store));
    EXPECT_TRUE(rig.store.checkclipboardtype("Pfiltern"));

    probe.copy(rig.store, 2, "Vowel");
    probe.copy(rig.store, -1, "Whole");
    probe.copy(rig.store, "Also");
    EXPECT_EQ(filesIn(rig.dir.path),
              (std::vector<std::string>{"Also.filter.mvp", "Vowel.filtern.mvp", "Whole.filter.mvp"}));
    XMLwrapper xml;
    ASSERT_EQ(xml.loadXMLfile(rig.dir / "Vowel.filtern.mvp"), 0);
    ASSERT_TRUE(xml.enterbranch("Pfiltern"));
    EXPECT_EQ(xml.getpar127("section", -1), 2);
}

// The type never outgrows its 30-byte field, and a section copy of a type
// of full length still gets its letter without writing past it.
TEST(PresetsCopy, TypeFieldBounds)
{
    const std::string longest(Presets::typeSize - 1, 't');
    struct Case {
        std::string given;
        std::string kept;
    };
    const Case cases[] = {{"Pfilter", "Pfilter"},
                          {longest, longest},
                          {longest + "overflow", longest},
                          {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        SectionProbe probe(c.given.c_str());
        EXPECT_EQ(probe.presettype(), c.kept);
        PlainProbe plain(c.given.c_str());
        EXPECT_EQ(plain.presettype(), c.kept);
    }

    StoreRig rig;
    SectionProbe probe(longest.c_str());
    probe.copy(rig.store, 0, nullptr);
    EXPECT_TRUE(rig.store.checkclipboardtype((longest + "n").c_str()));
    EXPECT_EQ(probe.presettype(), longest);
    auto xml = rig.clipboard();
    EXPECT_TRUE(xml->enterbranch(longest + "n"));
}

// Preset names become safe file names, and a directory given with its own
// separator gets no second one.
TEST(PresetsCopy, FileNamesAndSeparators)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "p");
    struct Case {
        std::string slot0;
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {dir / "p", "a/b.c", dir / "p/a_b_c.filter.mvp"},
        {dir / "p/", "a/b.c", dir / "p/a_b_c.filter.mvp"},
        // On this system a backslash is part of the name: the file lands in
        // the temporary directory under the whole text.
        {dir / "C:\\p\\", "a/b.c", dir / "C:\\p\\a_b_c.filter.mvp"},
        {dir / "p", "My Preset-1", dir / "p/My Preset-1.filter.mvp"},
        {dir / "p", "\xc3\xa9t\xc3\xa9", dir / "p/__t__.filter.mvp"},
    };
    SectionProbe probe("Pfilter");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot0 + " " + c.name);
        Config config;
        config.presetDirs[0] = c.slot0;
        PresetsStore store(config);
        probe.copy(store, c.name.c_str());
        EXPECT_TRUE(std::filesystem::exists(c.expected));
        std::filesystem::remove(c.expected);
    }
    EXPECT_TRUE(filesIn(dir / "p").empty());
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"p"});
}

// Without slot 0 nothing is saved, yet the other slots are still scanned.
TEST(PresetsCopy, EmptySlotZero)
{
    TempDir dir;
    Config config;
    config.presetDirs[1] = dir.path;
    PresetsStore store(config);
    SectionProbe probe("Pfilter");
    probe.copy(store, "Lost");
    EXPECT_TRUE(filesIn(dir.path).empty());

    writeFile(dir / "Found.filter.mvp", "");
    store.scanforpresets();
    ASSERT_EQ(store.presets.size(), 1u);
    EXPECT_EQ(store.presets[0].name, "Found");
}

// The configured compression reaches the preset file, which still pastes.
TEST(PresetsCopy, CompressedPreset)
{
    StoreRig rig;
    rig.config.presetCompression = 9;
    SectionProbe probe("Pfilter", 11);
    probe.copy(rig.store, "Packed");
    const std::string bytes = readFile(rig.dir / "Packed.filter.mvp");
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
    rig.store.scanforpresets();
    XMLwrapper xml;
    ASSERT_TRUE(rig.store.pastepreset(xml, 1));
    ASSERT_TRUE(xml.enterbranch("Pfilter"));
    EXPECT_EQ(xml.getpar127("whole", 0), 11);
}
