#include "Parameters/PresetsStore.h"

#include "Misc/Config.h"
#include "Misc/Fifo.h"
#include "Misc/TempDir.h"
#include "Misc/XMLwrapper.h"
#include "Parameters/PresetProbe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Entry
{
    std::string file, name, type;
    bool operator==(const Entry& b) const { return file == b.file && name == b.name && type == b.type; }
};

std::vector<Entry> listed(const PresetsStore& store)
{
    std::vector<Entry> entries;
    for (const PresetsStore::presetstruct& p : store.presets)
        entries.push_back({p.file, p.name, p.type});
    return entries;
}

void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "{" << e.file << ", " << e.name << ", " << e.type << "}";
}

//! Three presets saved through the store into a fresh slot 0 and scanned:
//! A, B and C, whose "whole" values are 1, 2 and 3.
struct ThreePresets : testing::Test
{
    ThreePresets()
    {
        config.presetDirs[0] = dir.path;
        for (int i = 1; i <= 3; ++i) {
            SectionProbe probe("Pfilter", i);
            probe.copy(store, std::string(1, static_cast<char>('A' + i - 1)).c_str());
        }
        store.scanforpresets();
    }

    //! The "whole" value of the preset in the document, or -1.
    static int valueIn(XMLwrapper& xml)
    {
        if (!xml.enterbranch("Pfilter"))
            return -1;
        const int value = xml.getpar127("whole", -1);
        xml.exitbranch();
        return value;
    }

    TempDir dir;
    Config config;
    PresetsStore store{config};
};

} // namespace

// The scan must take name and type from the file name exactly as saving
// builds it, skip what is not a preset, and sort byte-wise by name.
TEST(PresetsStoreScan, ParsesAndSorts)
{
    TempDir dir;
    for (const char* file : {"Bright Sweep.filter.mvp", "a.b.filter.mvp", "x.y.mvp.old", "plain.mvp",
                             ".mvp", "UPPER.MVP", "notes.txt", "Bright.filter.mvp",
                             "bright.filter.mvp", "Bright2.filter.mvp"})
        writeFile(dir / file, "");

    Config config;
    config.presetDirs[0] = dir.path;
    PresetsStore store(config);
    store.scanforpresets();
    const std::vector<Entry> expected = {
        {dir / "Bright.filter.mvp", "Bright", "filter"},
        {dir / "Bright Sweep.filter.mvp", "Bright Sweep", "filter"},
        {dir / "Bright2.filter.mvp", "Bright2", "filter"},
        {dir / "a.b.filter.mvp", "a.b", "filter"},
        {dir / "bright.filter.mvp", "bright", "filter"},
        {dir / "x.y.mvp.old", "x", "y"},
    };
    EXPECT_EQ(listed(store), expected);

    // A second scan rebuilds the list rather than adding to it.
    store.scanforpresets();
    EXPECT_EQ(listed(store), expected);
    store.clearpresets();
    EXPECT_TRUE(store.presets.empty());
}

// Every configured slot is scanned, missing directories are skipped, and a
// directory's own trailing separator is not doubled.
TEST(PresetsStoreScan, EverySlot)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "one");
    std::filesystem::create_directory(dir / "two");
    std::filesystem::create_directory(dir / "back\\");
    writeFile(dir / "one/k.t.mvp", "");
    writeFile(dir / "two/j.t.mvp", "");
    writeFile(dir / "back\\/i.t.mvp", "");

    Config config;
    config.presetDirs[3] = dir / "one/";
    config.presetDirs[7] = dir / "missing";
    config.presetDirs[50] = dir / "two";
    config.presetDirs[Config::presetDirCount - 1] = dir / "back\\";
    PresetsStore store(config);
    store.scanforpresets();
    const std::vector<Entry> expected = {
        // Read as a Windows path: the backslash stands for the separator.
        {dir / "back\\i.t.mvp", "i", "t"},
        {dir / "two/j.t.mvp", "j", "t"},
        {dir / "one/k.t.mvp", "k", "t"},
    };
    EXPECT_EQ(listed(store), expected);
}

// A FIFO or a directory named like a preset is no preset: the scan lists
// neither and ends at once (a FIFO is never opened), and lists a link only
// when it leads to a regular file.
TEST(PresetsStoreScan, ListsOnlyRegularFilesAndLinksToThem)
{
    TempDir dir;
    writeFile(dir / "real.filter.mvp", "");
    const Fifo fifo(dir / "x.filter.mvp");
    std::filesystem::create_directory(dir / "d.filter.mvp");
    std::filesystem::create_symlink(dir / "real.filter.mvp", dir / "link.filter.mvp");
    std::filesystem::create_symlink(fifo.path, dir / "pipe.filter.mvp");
    std::filesystem::create_symlink(dir / "d.filter.mvp", dir / "folder.filter.mvp");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling.filter.mvp");

    Config config;
    config.presetDirs[0] = dir.path;
    PresetsStore store(config);
    EXPECT_TRUE(fifo.endsAtOnce([&] { store.scanforpresets(); }));
    const std::vector<Entry> expected = {
        {dir / "link.filter.mvp", "link", "filter"},
        {dir / "real.filter.mvp", "real", "filter"},
    };
    EXPECT_EQ(listed(store), expected);
}

// Index n means the n-th preset of the sorted list; anything outside it must
// leave the document alone.
TEST_F(ThreePresets, PasteByIndex)
{
    ASSERT_EQ(store.presets.size(), 3u);
    for (unsigned int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        XMLwrapper xml;
        ASSERT_TRUE(store.pastepreset(xml, n));
        EXPECT_EQ(valueIn(xml), static_cast<int>(n));
    }
    for (unsigned int n : {0u, 4u}) {
        SCOPED_TRACE(n);
        XMLwrapper xml;
        xml.addpar("mine", 9);
        EXPECT_FALSE(store.pastepreset(xml, n));
        EXPECT_EQ(xml.getpar127("mine", 0), 9);
    }
}

// Deleting by index removes the file only; the list, and so every index,
// stays as it was until the next scan.
TEST_F(ThreePresets, DeleteByIndex)
{
    const std::vector<Entry> before = listed(store);
    for (unsigned int n : {0u, 4u})
        store.deletepreset(n);
    for (const Entry& e : before)
        EXPECT_TRUE(std::filesystem::exists(e.file)) << e.file;

    SectionProbe probe("Pfilter");
    probe.deletepreset(store, 2);
    EXPECT_FALSE(std::filesystem::exists(before[1].file));
    EXPECT_TRUE(std::filesystem::exists(before[0].file));
    EXPECT_TRUE(std::filesystem::exists(before[2].file));
    EXPECT_EQ(listed(store), before);

    XMLwrapper xml;
    EXPECT_FALSE(store.pastepreset(xml, 2));
    XMLwrapper third;
    ASSERT_TRUE(store.pastepreset(third, 3));
    EXPECT_EQ(valueIn(third), 3);

    store.scanforpresets();
    ASSERT_EQ(store.presets.size(), 2u);
    EXPECT_EQ(store.presets[1].name, "C");
}

// Deleting by path touches only a listed file, and the later entries move up.
TEST_F(ThreePresets, DeleteByPath)
{
    const std::vector<Entry> before = listed(store);
    const std::string unlisted = dir / "D.filter.mvp";
    writeFile(unlisted, "");
    store.deletepreset(unlisted);
    EXPECT_TRUE(std::filesystem::exists(unlisted));
    EXPECT_EQ(listed(store), before);

    store.deletepreset(before[0].file);
    EXPECT_FALSE(std::filesystem::exists(before[0].file));
    EXPECT_EQ(listed(store), (std::vector<Entry>{before[1], before[2]}));
    XMLwrapper xml;
    ASSERT_TRUE(store.pastepreset(xml, 1));
    EXPECT_EQ(valueIn(xml), 2);
}

// A listed preset that has since become a FIFO or a directory does not
// paste, and fails at once: a FIFO waiting for a writer would hang the caller.
TEST_F(ThreePresets, PasteOfWhatIsNoLongerAFileFailsAtOnce)
{
    const std::vector<Entry> before = listed(store);
    std::filesystem::remove(before[1].file);
    const Fifo fifo(before[1].file);
    std::filesystem::remove(before[2].file);
    std::filesystem::create_directory(before[2].file);

    for (unsigned int n : {2u, 3u}) {
        SCOPED_TRACE(n);
        XMLwrapper xml;
        bool pasted = true;
        EXPECT_TRUE(fifo.endsAtOnce([&] { pasted = store.pastepreset(xml, n); }));
        EXPECT_FALSE(pasted);
        EXPECT_EQ(valueIn(xml), -1);
    }
    XMLwrapper first;
    ASSERT_TRUE(store.pastepreset(first, 1));
    EXPECT_EQ(valueIn(first), 1);
}

// An entry without a file is never loaded or removed.
TEST_F(ThreePresets, EntryWithoutFile)
{
    store.presets.insert(store.presets.begin(), PresetsStore::presetstruct{"", "0", "t"});
    XMLwrapper xml;
    xml.addpar("mine", 9);
    EXPECT_FALSE(store.pastepreset(xml, 1));
    EXPECT_EQ(xml.getpar127("mine", 0), 9);
    store.deletepreset(1u);
    EXPECT_EQ(store.presets.size(), 4u);
    for (size_t i = 1; i < store.presets.size(); ++i)
        EXPECT_TRUE(std::filesystem::exists(store.presets[i].file));
}

// Pasting an empty clipboard must leave the document as it was.
TEST(PresetsStoreClipboard, PasteEmptyAndFull)
{
    Config config;
    PresetsStore store(config);
    XMLwrapper xml;
    xml.addpar("mine", 9);
    EXPECT_FALSE(store.pasteclipboard(xml));
    EXPECT_EQ(xml.getpar127("mine", 0), 9);
    EXPECT_FALSE(store.checkclipboardtype("Pfilter"));

    XMLwrapper copied;
    copied.addpar("copied", 4);
    store.copyclipboard(copied, "Pfilter");
    EXPECT_TRUE(store.checkclipboardtype("Pfilter"));
    EXPECT_TRUE(store.pasteclipboard(xml));
    EXPECT_EQ(xml.getpar127("mine", 0), 0);
    EXPECT_EQ(xml.getpar127("copied", 0), 4);
    // Pasting leaves the clipboard as it was.
    XMLwrapper again;
    EXPECT_TRUE(store.pasteclipboard(again));
    EXPECT_EQ(again.getpar127("copied", 0), 4);
}
