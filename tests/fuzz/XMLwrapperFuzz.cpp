// Fuzz target: arbitrary bytes as a parameter document text, then every
// reader on whatever tree results, then the saved text parsed once more.

#include "Misc/XMLwrapper.h"

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

namespace {

//! Enough to reach every reader below the data element of any real
//! document, without letting twin branches multiply the work.
constexpr int maxDepth = 6;

void ignoreParseError(const char*) {}

//! Every reader at the cursor for one entry name.
void readEntry(XMLwrapper& xml, const std::string& name)
{
    xml.getpar(name, 3, -50, 50);
    xml.getpar(name, 3, 0, 0);
    xml.getpar127(name, 500);
    xml.getparbool(name, 7);
    char buffer[16];
    for (int size : {-1, 0, 1, 7, 16})
        xml.getparstr(name, buffer, size);
    xml.getparstr(name, "default");
    xml.getparreal(name.c_str(), 0.5f);
    xml.getparreal(name.c_str(), 0.5f, -1.0f, 1.0f);
}

void readBranch(XMLwrapper& xml, int depth)
{
    readEntry(xml, "");
    readEntry(xml, "x");
    xml.getbranchid(0, 0);
    xml.getbranchid(-3, 3);

    std::set<std::string> entered;
    std::set<std::pair<std::string, int>> enteredById;
    for (const XmlNode& child : xml.getBranch()) {
        for (const XmlAttr& attr : child.attrs) {
            stringTo<int>(attr.value.c_str());
            stringTo<float>(attr.value.c_str());
            if (attr.name == "name")
                readEntry(xml, attr.value);
        }
        if (depth >= maxDepth)
            continue;
        if (entered.insert(child.name).second && xml.enterbranch(child.name)) {
            readBranch(xml, depth + 1);
            xml.exitbranch();
        }
        for (const XmlAttr& attr : child.attrs) {
            if (attr.name != "id")
                continue;
            const int id = stringTo<int>(attr.value.c_str());
            if (enteredById.insert({child.name, id}).second && xml.enterbranch(child.name, id)) {
                readBranch(xml, depth + 1);
                xml.exitbranch();
            }
        }
    }
}

//! putXMLdata, leak-checked whenever the library makes a tree of the text.
//!
//! The library loses the element it was reading when a text breaks off
//! inside a start tag ("<a b=\"c\""), and nothing outside it can free that.
//! So a first parse runs unwatched; a text that the library turns into a tree
//! is parsed again with every allocation watched, which keeps our own handling
//! of trees (those without a data element too) under the leak check.
void load(XMLwrapper& xml, const char* text)
{
    bool tree;
    {
        XMLwrapper probe;
        __lsan_disable();
        probe.putXMLdata(text);
        __lsan_enable();
        char* saved = probe.getXMLdata();
        tree = saved != nullptr;
        std::free(saved);
    }
    if (!tree)
        __lsan_disable();
    xml.putXMLdata(text);
    if (!tree)
        __lsan_enable();
}

void readAll(XMLwrapper& xml)
{
    xml.hasLumo();
    readBranch(xml, 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The library reports every parse error on standard error; a fuzz run
    // makes millions of them.
    mxmlSetErrorCallback(ignoreParseError);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The loaders take C texts: a zero byte ends the text as it would in a file.
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLwrapper xml;
    load(xml, text.c_str());
    readAll(xml);

    char* saved = xml.getXMLdata();
    if (saved != nullptr) {
        XMLwrapper again;
        load(again, saved);
        readAll(again);
        std::free(saved);
    }
    return 0;
}
