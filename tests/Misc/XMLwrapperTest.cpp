#include "Misc/XMLwrapper.h"

#include "Misc/Fifo.h"
#include "Misc/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

//! The document's text, or "(none)" when it gives none.
std::string textOf(const XMLwrapper& xml)
{
    char* data = xml.getXMLdata();
    if (data == nullptr)
        return "(none)";
    std::string text = data;
    std::free(data);
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

//! A loadable document whose data element holds body.
std::string documentWith(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE Morvanex-data>\n"
           "<Morvanex-data version-major=\"2\" version-minor=\"5\" version-revision=\"4\">\n" +
           body + "\n</Morvanex-data>\n";
}

//! A document loaded from a text, with the cursor on its data element.
struct Loaded
{
    explicit Loaded(const std::string& body) { loaded = xml.putXMLdata(documentWith(body).c_str()); }
    XMLwrapper xml;
    bool loaded;
};

//! The content of a gzip file, inflated with zlib itself.
std::string gunzip(const std::string& compressed)
{
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char chunk[4096];
    int status;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    } while (status == Z_OK);
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

//! Writes count copies of fill and then tail as one gzip stream, a chunk at a
//! time, so a text far larger than memory needs costs little disk.
void writeGzip(const std::string& file, char fill, size_t count, const std::string& tail)
{
    gzFile out = gzopen(file.c_str(), "wb1");
    ASSERT_NE(out, nullptr);
    const std::string chunk(1 << 20, fill);
    while (count > 0) {
        const size_t n = count < chunk.size() ? count : chunk.size();
        gzwrite(out, chunk.data(), static_cast<unsigned>(n));
        count -= n;
    }
    gzwrite(out, tail.data(), static_cast<unsigned>(tail.size()));
    gzclose(out);
}

//! A document on which every reader must find nothing.
void expectReadersGiveDefaults(XMLwrapper& xml)
{
    EXPECT_EQ(xml.getpar("p", 11, 0, 127), 11);
    EXPECT_EQ(xml.getpar127("p", 500), 500);
    EXPECT_EQ(xml.getparbool("b", 7), 7);
    EXPECT_EQ(xml.getparstr("s", "default"), "default");
    char buffer[4] = {'x', 'y', 'z', 'w'};
    xml.getparstr("s", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(4, '\0'));
    EXPECT_EQ(xml.getparreal("r", 2.5f), 2.5f);
    EXPECT_EQ(xml.getparreal("r", 2.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_FALSE(xml.enterbranch("B"));
    EXPECT_FALSE(xml.enterbranch("B", 1));
    EXPECT_EQ(xml.getbranchid(0, 0), 0);
    EXPECT_EQ(xml.getbranchid(5, 9), 5);
    EXPECT_TRUE(xml.getBranch().empty());
}

} // namespace

// The new document's text is a stored format: any change of layout, order or
// wrapping breaks files other programs compare or read.
TEST(XMLwrapperText, NewDocumentLineForLine)
{
    // The declaration's spelling of the encoding is the library's own.
    const std::vector<std::string> expected = {
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
        "<!DOCTYPE Morvanex-data>",
        "<Morvanex-data version-major=\"2\" version-minor=\"5\" version-revision=\"4\"",
        "Morvanex-author=\"Morvanex Team\">",
        "<INFORMATION />",
        "<BASE_PARAMETERS>",
        "<par name=\"max_midi_parts\" value=\"16\" />",
        "<par name=\"max_kit_items_per_instrument\" value=\"16\" />",
        "<par name=\"max_system_effects\" value=\"4\" />",
        "<par name=\"max_insertion_effects\" value=\"8\" />",
        "<par name=\"max_instrument_effects\" value=\"3\" />",
        "<par name=\"max_osmo_voices\" value=\"8\" />",
        "</BASE_PARAMETERS>",
        "</Morvanex-data>",
    };
    std::string joined;
    for (const std::string& line : expected)
        joined += line + "\n";
    EXPECT_EQ(expected[2].size(), 71u);

    XMLwrapper xml;
    EXPECT_TRUE(xml.compact);
    EXPECT_EQ(xml.version.major, 2);
    EXPECT_EQ(xml.version.minor, 5);
    EXPECT_EQ(xml.version.revision, 4);
    const std::string text = textOf(xml);
    EXPECT_EQ(linesOf(text), expected);
    EXPECT_EQ(text, joined);

    TempDir dir;
    ASSERT_EQ(xml.saveXMLfile(dir / "new.xml", 0), 0);
    EXPECT_EQ(readFile(dir / "new.xml"), joined);
}

// An attribute moves to the next line only when the line would pass 72
// characters (the blank before it not counted).
TEST(XMLwrapperText, AttributeWrapsPast72Columns)
{
    struct Case {
        size_t nameLength;
        bool wraps;
    };
    // "<par name=\"" + name + "\"" is 12 + L characters; value="16" adds 10.
    const Case cases[] = {{50, false}, {51, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameLength);
        XMLwrapper xml;
        const std::string name(c.nameLength, 'n');
        xml.addpar(name, 16);
        const std::string head = "<par name=\"" + name + "\"";
        const std::string expected = c.wraps ? head + "\nvalue=\"16\" />\n" : head + " value=\"16\" />\n";
        EXPECT_NE(textOf(xml).find("\n" + expected), std::string::npos) << textOf(xml);
    }
}

// Each writer's entry must have the element, attribute order and number
// text that readers and other tools expect.
TEST(XMLwrapperText, EntriesAsWritten)
{
    XMLwrapper xml;
    xml.addpar("i", -3);
    xml.addparbool("yes", 2);
    xml.addparbool("no", 0);
    xml.addparreal("one", 1.0f);
    xml.addparreal("zero", 0.0f);
    xml.addparreal("minus", -1.0f);
    xml.addparreal("tenth", 0.1f);
    xml.addparreal("tiny", 0.00001f);
    xml.beginbranch("B", 7);
    xml.beginbranch("E");
    xml.endbranch();
    xml.endbranch();
    xml.addparstr("s", "  <tag> & \"q\" 'a'  ");

    const std::string expectedTail =
        "</BASE_PARAMETERS>\n"
        "<par name=\"i\" value=\"-3\" />\n"
        "<par_bool name=\"yes\" value=\"yes\" />\n"
        "<par_bool name=\"no\" value=\"no\" />\n"
        "<par_real name=\"one\" value=\"1\" exact_value=\"0x3F800000\" />\n"
        "<par_real name=\"zero\" value=\"0\" exact_value=\"0x       0\" />\n"
        "<par_real name=\"minus\" value=\"-1\" exact_value=\"0xBF800000\" />\n"
        "<par_real name=\"tenth\" value=\"0.1\" exact_value=\"0x3DCCCCCD\" />\n"
        "<par_real name=\"tiny\" value=\"1e-05\" exact_value=\"0x3727C5AC\" />\n"
        "<B id=\"7\">\n"
        "<E />\n"
        "</B>\n"
        "<string name=\"s\">  &lt;tag&gt; &amp; &quot;q&quot; 'a'  </string>\n"
        "</Morvanex-data>\n";
    const std::string text = textOf(xml);
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);

    // Read back: the escaped text and its blanks come back unchanged.
    XMLwrapper back;
    ASSERT_TRUE(back.putXMLdata(text.c_str()));
    EXPECT_EQ(back.getparstr("s", ""), "  <tag> & \"q\" 'a'  ");
    EXPECT_EQ(back.getparbool("yes", 7), 1);
    EXPECT_EQ(back.getparbool("no", 7), 0);
    EXPECT_EQ(back.getpar("i", 0, -10, 10), -3);
    ASSERT_TRUE(back.enterbranch("B", 7));
    EXPECT_EQ(back.getbranchid(0, 0), 7);
    EXPECT_TRUE(back.enterbranch("E"));
    back.exitbranch();
    back.exitbranch();
    EXPECT_EQ(back.getpar("i", 0, -10, 10), -3); // cursor back on the data element
}

// A stored float must come back with the very same bits, whatever its
// decimal text rounds to.
TEST(XMLwrapperText, RealsReadBackBitForBit)
{
    const float values[] = {0.1f, -0.0f, 1e-5f, 5.877472e-39f /* subnormal */, 3.4028235e38f,
                            -123.456f, 1.0f / 3.0f};
    XMLwrapper xml;
    for (size_t i = 0; i < std::size(values); ++i)
        xml.addparreal("r" + std::to_string(i), values[i]);
    XMLwrapper back;
    ASSERT_TRUE(back.putXMLdata(textOf(xml).c_str()));
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        const float got = back.getparreal(("r" + std::to_string(i)).c_str(), 99.0f);
        EXPECT_EQ(std::memcmp(&got, &values[i], sizeof got), 0) << got;
    }
}

// Plain and gzip files at the right level, each readable by zlib itself and
// by the loader.
TEST(XMLwrapperFile, CompressionLevels)
{
    struct Case {
        int compression;
        int extraFlags; // gzip header byte 8: 4 fastest (level 1), 2 best (level 9), else 0; -1 plain
    };
    const Case cases[] = {{0, -1}, {-5, 4}, {1, 4}, {5, 0}, {9, 2}, {12, 2}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        XMLwrapper xml;
        xml.addpar("marker", 42);
        const std::string text = textOf(xml);
        const std::string file = dir / ("c" + std::to_string(c.compression));
        ASSERT_EQ(xml.saveXMLfile(file, c.compression), 0);
        const std::string bytes = readFile(file);
        if (c.extraFlags < 0) {
            EXPECT_EQ(bytes, text);
        } else {
            ASSERT_GT(bytes.size(), 10u);
            EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
            EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
            EXPECT_EQ(static_cast<unsigned char>(bytes[8]), c.extraFlags);
            EXPECT_EQ(gunzip(bytes), text);
        }
        XMLwrapper back;
        ASSERT_EQ(back.loadXMLfile(file), 0);
        EXPECT_EQ(back.getpar127("marker", 0), 42);
    }
}

// Each way a file can fail must give its own code, and the text form of the
// same content the matching yes or no.
TEST(XMLwrapperFile, LoadCodes)
{
    const std::string body = "<par name=\"p\" value=\"3\" />";
    struct Case {
        const char* what;
        bool exists;
        std::string content;
        int code;
    };
    const Case cases[] = {
        {"missing file", false, "", -1},
        {"empty file", true, "", -2},
        {"white space only", true, " \t\n\v\f\r", -2},
        {"mismatched tags", true, "<a><b></a>", -2},
        {"unknown entity", true, documentWith("<par name=\"&nope;\" />"), -2},
        {"data element outermost", true, "<Morvanex-data version-major=\"2\">" + body + "</Morvanex-data>", -3},
        {"another data element", true, "<?xml version=\"1.0\"?>\n<other>" + body + "</other>", -3},
        {"document", true, documentWith(body), 0},
        {"line feed before the declaration", true, "\n" + documentWith(body), 0},
        {"another declaration", true,
         "<?xml version=\"9.9\" encoding=\"latin1\"?>\n<Morvanex-data>" + body + "</Morvanex-data>", 0},
        {"data element deeper", true, "<?xml version=\"1.0\"?>\n<outer><Morvanex-data>" + body +
             "</Morvanex-data></outer>", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir / "case.xml";
        std::remove(file.c_str());
        if (c.exists)
            writeFile(file, c.content);
        XMLwrapper fromFile;
        EXPECT_EQ(fromFile.loadXMLfile(file), c.code);
        EXPECT_EQ(fromFile.getpar127("p", 99), c.code == 0 ? 3 : 99);
        if (c.exists) {
            XMLwrapper fromText;
            EXPECT_EQ(fromText.putXMLdata(c.content.c_str()), c.code == 0);
            EXPECT_EQ(fromText.getpar127("p", 99), c.code == 0 ? 3 : 99);
        }
    }
}

// Only a regular file, or a link to one, is read: a FIFO named like a
// document fails at once instead of waiting for a writer, and a directory
// or a device fails the same way, as a file that does not open.
TEST(XMLwrapperFile, LoadsOnlyRegularFiles)
{
    TempDir dir;
    writeFile(dir / "doc.xml", documentWith("<par name=\"p\" value=\"3\" />"));
    std::filesystem::create_symlink(dir / "doc.xml", dir / "link.xml");
    std::filesystem::create_directory(dir / "folder.xml");
    const Fifo fifo(dir / "fifo.xml");
    std::filesystem::create_symlink(fifo.path, dir / "fifo-link.xml");
    struct Case {
        const char* what;
        std::string file;
        int code;
    };
    const Case cases[] = {
        {"link to a document", dir / "link.xml", 0},
        {"FIFO", fifo.path, -1},
        {"link to a FIFO", dir / "fifo-link.xml", -1},
        {"directory", dir / "folder.xml", -1},
        {"device", "/dev/null", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLwrapper xml;
        int code = 99;
        EXPECT_TRUE(fifo.endsAtOnce([&] { code = xml.loadXMLfile(c.file); }));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(xml.getpar127("p", 99), c.code == 0 ? 3 : 99);
    }
}

// The file's version is taken only by a file load; a text load keeps the
// document's own.
TEST(XMLwrapperFile, VersionFromFile)
{
    TempDir dir;
    const std::string content =
        "<?xml version=\"1.0\"?>\n<Morvanex-data version-major=\"3\" version-minor=\"1\"></Morvanex-data>";
    writeFile(dir / "v.xml", content);
    XMLwrapper xml;
    ASSERT_EQ(xml.loadXMLfile(dir / "v.xml"), 0);
    EXPECT_EQ(xml.version.major, 3);
    EXPECT_EQ(xml.version.minor, 1);
    EXPECT_EQ(xml.version.revision, 0);

    XMLwrapper text;
    ASSERT_TRUE(text.putXMLdata(content.c_str()));
    EXPECT_EQ(text.version.major, 2);
    EXPECT_EQ(text.version.minor, 5);
    EXPECT_EQ(text.version.revision, 4);
}

// A gzip file cut short must fail as unparsable, not crash or load half.
TEST(XMLwrapperFile, TruncatedGzip)
{
    TempDir dir;
    XMLwrapper xml;
    ASSERT_EQ(xml.saveXMLfile(dir / "whole.gz", 9), 0);
    const std::string bytes = readFile(dir / "whole.gz");
    writeFile(dir / "cut.gz", bytes.substr(0, bytes.size() / 2));
    XMLwrapper back;
    EXPECT_EQ(back.loadXMLfile(dir / "cut.gz"), -2);
    expectReadersGiveDefaults(back);
}

// A huge file or a gzip bomb must not be read without bound; anything up to
// the limit still loads.
TEST(XMLwrapperFile, LoadIsBounded)
{
    const std::string document = documentWith("<par name=\"p\" value=\"3\" />");
    const size_t limit = XMLwrapper::maxTextBytes;
    // Leading blanks are skipped by the loader, so only the size decides.
    const size_t chunk = 500;
    const size_t zerosPastLimit = (limit / chunk + 1) * chunk; // the document starts a read chunk
    struct Case {
        const char* what;
        char fill;
        size_t count;
        int code;
    };
    const Case cases[] = {
        {"blanks, exactly at the limit", ' ', limit - document.size(), 0},
        {"blanks, one byte past the limit", ' ', limit - document.size() + 1, -2},
        // Zero bytes add nothing to the text, yet must count all the same.
        {"zeros past the limit", '\0', zerosPastLimit, -2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeGzip(dir / "big.gz", c.fill, c.count, document);
        XMLwrapper xml;
        EXPECT_EQ(xml.loadXMLfile(dir / "big.gz"), c.code);
        EXPECT_EQ(xml.getpar127("p", 99), c.code == 0 ? 3 : 99);
    }

    for (size_t extra : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(extra);
        const std::string text = std::string(limit - document.size() + extra, ' ') + document;
        XMLwrapper xml;
        EXPECT_EQ(xml.putXMLdata(text.c_str()), extra == 0);
    }
}

// After a failed load no reader may see stale data, and saving gives
// nothing; after a tree without data element the tree itself still saves.
TEST(XMLwrapperFile, AfterFailedLoad)
{
    TempDir dir;
    writeFile(dir / "empty.xml", "");
    struct Case {
        const char* what;
        std::function<bool(XMLwrapper&)> load; // true when it reports success
    };
    const Case cases[] = {
        {"missing file", [&](XMLwrapper& x) { return x.loadXMLfile(dir / "none.xml") == 0; }},
        {"empty file", [&](XMLwrapper& x) { return x.loadXMLfile(dir / "empty.xml") == 0; }},
        {"null text", [](XMLwrapper& x) { return x.putXMLdata(nullptr); }},
        {"unparsable text", [](XMLwrapper& x) { return x.putXMLdata("<a><b></a>"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLwrapper xml;
        xml.setLumo(true);
        xml.addpar("p", 1);
        EXPECT_FALSE(c.load(xml));
        // Writers have no document to write into: they leave nothing behind
        // (the sanitizer build would see a leak).
        xml.setLumo(true);
        xml.addpar("q", 2);
        xml.beginbranch("B");
        xml.endbranch();
        expectReadersGiveDefaults(xml);
        EXPECT_FALSE(xml.hasLumo());
        EXPECT_EQ(textOf(xml), "(none)");
        EXPECT_EQ(xml.saveXMLfile(dir / "out.xml", 0), -2);
    }

    XMLwrapper other;
    EXPECT_FALSE(other.putXMLdata("<?xml version=\"1.0\"?>\n<other><par name=\"p\" value=\"1\" /></other>"));
    expectReadersGiveDefaults(other);
    ASSERT_EQ(other.saveXMLfile(dir / "other.xml", 0), 0);
    EXPECT_NE(readFile(dir / "other.xml").find("<other>"), std::string::npos);
}

// getpar limits a stored value, reads non-numbers as 0, and gives the
// default, unlimited, only when there is nothing to read.
TEST(XMLwrapperRead, Integers)
{
    Loaded doc("<par name=\"big\" value=\"200\" />"
               "<par name=\"neg\" value=\"-3\" />"
               "<par name=\"abc\" value=\"abc\" />"
               "<par name=\"lead\" value=\" 12abc\" />"
               "<par name=\"novalue\" />"
               "<par_bool name=\"other\" value=\"5\" />"
               "<par name=\"dup\" value=\"1\" /><par name=\"dup\" value=\"2\" />");
    ASSERT_TRUE(doc.loaded);
    struct Case {
        const char* name;
        int defaultpar, min, max, expected;
    };
    const Case cases[] = {
        {"big", 9, 0, 127, 127},    {"neg", 9, 0, 127, 0},     {"absent", 500, 0, 127, 500},
        {"abc", 9, 5, 10, 5},       {"abc", 9, -10, 10, 0},    {"lead", 9, 0, 127, 12},
        {"novalue", 9, 0, 127, 9},  {"other", 9, 0, 127, 9},   {"dup", 9, 0, 127, 1},
        {"big", 9, 300, 400, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.min) + ".." + std::to_string(c.max));
        EXPECT_EQ(doc.xml.getpar(c.name, c.defaultpar, c.min, c.max), c.expected);
        if (c.min == 0 && c.max == 127) {
            EXPECT_EQ(doc.xml.getpar127(c.name, c.defaultpar), c.expected);
        }
    }
}

// The exact pattern wins over the decimal text; a pattern that is not one
// falls back to the text; the ranged form turns not-a-number into min.
TEST(XMLwrapperRead, Reals)
{
    Loaded doc("<par_real name=\"both\" value=\"5\" exact_value=\"0x3F800000\" />"
               "<par_real name=\"exact\" exact_value=\"0x40000000\" />"
               "<par_real name=\"aligned\" value=\"7\" exact_value=\"0x       0\" />"
               "<par_real name=\"short\" value=\"3\" exact_value=\"0\" />"
               "<par_real name=\"empty\" value=\"3\" exact_value=\"\" />"
               "<par_real name=\"nohex\" value=\"4\" exact_value=\"0xZZ\" />"
               "<par_real name=\"bare\" value=\"4\" exact_value=\"0x\" />"
               "<par_real name=\"nohexnovalue\" exact_value=\"0xZZ\" />"
               "<par_real name=\"value\" value=\"0.25\" />"
               "<par_real name=\"neither\" />"
               "<par_real name=\"nan\" value=\"1\" exact_value=\"0x7FC00001\" />");
    ASSERT_TRUE(doc.loaded);
    struct Case {
        const char* name;
        float expected;
    };
    const Case cases[] = {
        {"both", 1.0f},  {"exact", 2.0f},        {"aligned", 0.0f}, {"short", 3.0f},
        {"empty", 3.0f}, {"nohex", 4.0f},        {"bare", 4.0f},    {"nohexnovalue", 9.0f},
        {"value", 0.25f}, {"neither", 9.0f},     {"absent", 9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.xml.getparreal(c.name, 9.0f), c.expected);
    }
    EXPECT_TRUE(std::isnan(doc.xml.getparreal("nan", 9.0f)));
    EXPECT_EQ(doc.xml.getparreal("nan", 9.0f, -1.0f, 1.0f), -1.0f);
    EXPECT_EQ(doc.xml.getparreal("both", 9.0f, 0.0f, 0.5f), 0.5f);
    EXPECT_EQ(doc.xml.getparreal("both", 9.0f, 2.0f, 3.0f), 2.0f);
    EXPECT_EQ(doc.xml.getparreal("absent", 9.0f, 0.0f, 1.0f), 1.0f); // the default is limited too
}

// Branch ids compare as texts, and getbranchid limits only when asked.
TEST(XMLwrapperRead, BranchIds)
{
    Loaded doc("<B id=\"07\"><par name=\"which\" value=\"1\" /></B>"
               "<B id=\" 7\"><par name=\"which\" value=\"2\" /></B>"
               "<B id=\"7\"><par name=\"which\" value=\"3\" /></B>"
               "<C id=\"-5\" /><D id=\"9\" /><E />"
               "<par name=\"which\" value=\"0\" />");
    ASSERT_TRUE(doc.loaded);
    XMLwrapper& xml = doc.xml;

    ASSERT_TRUE(xml.enterbranch("B", 7));
    EXPECT_EQ(xml.getpar127("which", 99), 3);
    xml.exitbranch();
    ASSERT_TRUE(xml.enterbranch("B"));
    EXPECT_EQ(xml.getpar127("which", 99), 1);
    xml.exitbranch();
    EXPECT_FALSE(xml.enterbranch("B", 8));
    EXPECT_FALSE(xml.enterbranch("b"));
    EXPECT_EQ(xml.getpar127("which", 99), 0); // the cursor stayed

    struct Case {
        const char* branch;
        int min, max, expected;
    };
    const Case cases[] = {
        {"C", 0, 0, -5}, {"C", 0, 3, 0}, {"D", 0, 0, 9}, {"D", 0, 3, 3},
        {"E", 0, 3, 0},  {"E", 5, 9, 5}, {"E", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.branch) + " " + std::to_string(c.min) + ".." + std::to_string(c.max));
        ASSERT_TRUE(xml.enterbranch(c.branch));
        EXPECT_EQ(xml.getbranchid(c.min, c.max), c.expected);
        xml.exitbranch();
    }
}

// Only a value beginning with y or Y is true.
TEST(XMLwrapperRead, Booleans)
{
    Loaded doc("<par_bool name=\"Yes\" value=\"Yes\" /><par_bool name=\"y\" value=\"y\" />"
               "<par_bool name=\"true\" value=\"true\" /><par_bool name=\"no\" value=\"no\" />"
               "<par_bool name=\"blank\" value=\"\" /><par_bool name=\"novalue\" />");
    ASSERT_TRUE(doc.loaded);
    struct Case {
        const char* name;
        int expected;
    };
    const Case cases[] = {{"Yes", 1}, {"y", 1}, {"true", 0}, {"no", 0},
                          {"blank", 0}, {"novalue", 7}, {"absent", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.xml.getparbool(c.name, 7), c.expected);
    }
}

// The buffer form never writes past its size and cuts to size - 1; the text
// form tells an absent text by its default.
TEST(XMLwrapperRead, Strings)
{
    Loaded doc("<string name=\"s\">hello</string>"
               "<string name=\"empty\"></string>"
               "<string name=\"nested\"><x /></string>");
    ASSERT_TRUE(doc.loaded);
    struct Case {
        const char* name;
        int size;
        std::string expected; // all 8 bytes of the buffer afterwards
    };
    const std::string q(8, 'Q');
    const Case cases[] = {
        {"s", 8, std::string("hello\0\0\0", 8)},
        {"s", 4, std::string("hel\0QQQQ", 8)},
        {"s", 1, std::string("\0QQQQQQQ", 8)},
        {"s", 0, q},
        {"s", -1, q},
        {"empty", 4, std::string("\0\0\0\0QQQQ", 8)},
        {"nested", 4, std::string("\0\0\0\0QQQQ", 8)},
        {"absent", 4, std::string("\0\0\0\0QQQQ", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        char buffer[8];
        std::memset(buffer, 'Q', sizeof buffer);
        doc.xml.getparstr(c.name, buffer, c.size);
        EXPECT_EQ(std::string(buffer, sizeof buffer), c.expected);
    }
    EXPECT_EQ(doc.xml.getparstr("s", "default"), "hello");
    EXPECT_EQ(doc.xml.getparstr("empty", "default"), "default");
    EXPECT_EQ(doc.xml.getparstr("nested", "default"), "default");
    EXPECT_EQ(doc.xml.getparstr("absent", "default"), "default");
}

// Number text must read and write the same in every process.
TEST(XMLwrapperNumbers, StringToAndFrom)
{
    struct IntCase {
        const char* text;
        int expected;
    };
    const IntCase ints[] = {{" 12abc", 12}, {"", 0},          {"   ", 0},
                            {nullptr, 0},   {"abc", 0},       {"+5", 5},
                            {"-7", -7},     {"0x10", 0},      {"99999999999", INT_MAX},
                            {"-99999999999", INT_MIN}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(stringTo<int>(c.text), c.expected);
    }
    struct FloatCase {
        const char* text;
        float expected;
    };
    const FloatCase floats[] = {{"0.5", 0.5f}, {" 1e-05x", 1e-05f}, {"-2.5e2", -250.0f},
                                {"abc", 0.0f}, {"", 0.0f},          {nullptr, 0.0f}};
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(stringTo<float>(c.text), c.expected);
    }
    struct FromCase {
        float value;
        const char* text;
    };
    const FromCase froms[] = {{0.1f, "0.1"},         {0.00001f, "1e-05"}, {1234567.0f, "1.23457e+06"},
                              {440.0f, "440"},       {0.5f, "0.5"},       {-1.0f, "-1"},
                              {100000.0f, "100000"}, {1e6f, "1e+06"},     {0.0001f, "0.0001"}};
    for (const FromCase& c : froms) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stringFrom<float>(c.value), c.text);
    }
    EXPECT_EQ(stringFrom<int>(-42), "-42");
    EXPECT_EQ(stringFrom<int>(INT_MIN), "-2147483648");
    EXPECT_STREQ(trimLeadingWhite(" \t\n\v\f\rx y"), "x y");
    EXPECT_STREQ(trimLeadingWhite(""), "");
}

// Element copies keep names, values and order both ways.
TEST(XMLwrapperNodes, AddAndGetBranch)
{
    XmlNode node("entry");
    node["a"] = "1";
    node["b"] = "2";
    node["a"] = "3";
    EXPECT_TRUE(node.has("b"));
    EXPECT_FALSE(node.has("c"));
    ASSERT_EQ(node.attrs.size(), 2u);

    XMLwrapper xml;
    xml.add(node);
    xml.addpar("after", 5);
    XMLwrapper back;
    ASSERT_TRUE(back.putXMLdata(textOf(xml).c_str())); // white-space text between elements too
    const std::vector<XmlNode> branch = back.getBranch();
    ASSERT_EQ(branch.size(), 4u);
    EXPECT_EQ(branch[0].name, "INFORMATION");
    EXPECT_EQ(branch[1].name, "BASE_PARAMETERS");
    EXPECT_EQ(branch[2].name, "entry");
    ASSERT_EQ(branch[2].attrs.size(), 2u);
    EXPECT_EQ(branch[2].attrs[0].name, "a");
    EXPECT_EQ(branch[2].attrs[0].value, "3");
    EXPECT_EQ(branch[2].attrs[1].name, "b");
    EXPECT_EQ(branch[2].attrs[1].value, "2");
    EXPECT_EQ(branch[3].name, "par");
    ASSERT_EQ(branch[3].attrs.size(), 2u);
    EXPECT_EQ(branch[3].attrs[1].value, "5");
}

// The Lumo flag goes into INFORMATION without moving the cursor, and is
// found at any depth.
TEST(XMLwrapperNodes, Lumo)
{
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        XMLwrapper xml;
        EXPECT_FALSE(xml.hasLumo());
        xml.beginbranch("B");
        xml.setLumo(flag);
        xml.addpar("p", 1);
        xml.endbranch();
        EXPECT_EQ(xml.hasLumo(), flag);
        const std::string text = textOf(xml);
        EXPECT_NE(text.find(std::string("<INFORMATION>\n<par_bool name=\"Lumo_used\" value=\"") +
                            (flag ? "yes" : "no") + "\" />\n</INFORMATION>"),
                  std::string::npos);
        EXPECT_NE(text.find("<B>\n<par name=\"p\" value=\"1\" />\n</B>"), std::string::npos);
    }
    Loaded deep("<X><INFORMATION><par_bool name=\"Lumo_used\" value=\"Yes\" /></INFORMATION></X>");
    ASSERT_TRUE(deep.loaded);
    EXPECT_TRUE(deep.xml.hasLumo());

    // A loaded document's information is not ours to write: the flag stays
    // as the file says (the tree the constructor built is gone).
    XMLwrapper loaded;
    ASSERT_TRUE(loaded.putXMLdata("<?xml version=\"1.0\"?>\n<Morvanex-data><INFORMATION /></Morvanex-data>"));
    loaded.setLumo(true);
    EXPECT_FALSE(loaded.hasLumo());
}

// Trace lines are for people reading a log: one per step, in the set form.
TEST(XMLwrapperNodes, TraceLines)
{
    TempDir dir;
    XMLwrapper xml;
    XMLwrapper back;
    testing::internal::CaptureStdout();
    verbose = true;
    xml.beginbranch("A");
    xml.addpar("p", 1);
    xml.beginbranch("B", 3);
    xml.endbranch();
    xml.endbranch();
    xml.enterbranch("A");
    xml.enterbranch("B", 3);
    xml.exitbranch();
    xml.exitbranch();
    xml.saveXMLfile(dir / "t.xml", 0);
    back.loadXMLfile(dir / "t.xml");
    verbose = false;
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());

    const std::string pointer = "(0x[0-9a-f]+|0)";
    const std::vector<std::string> patterns = {
        "beginbranch\\(\\)A",
        "addparams\\(\\)\\[1\\]=par name=\"p\"",
        "addparams\\(\\)\\[0\\]=par value=\"1\"",
        "beginbranch\\(3\\)B",
        "addparams\\(\\)\\[0\\]=B id=\"3\"",
        "endbranch\\(\\)" + pointer + "-B To " + pointer + "-A",
        "endbranch\\(\\)" + pointer + "-A To " + pointer + "-Morvanex-data",
        "enterbranch\\(\\) A",
        "enterbranch\\(3\\) B",
        "exitbranch\\(\\)" + pointer + "-B To " + pointer + "-A",
        "exitbranch\\(\\)" + pointer + "-A To " + pointer + "-Morvanex-data",
        "loadXMLfile\\(\\) version: 2\\.5\\.4",
    };
    ASSERT_EQ(lines.size(), patterns.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
}
