/*
 * Keeps a parameter document as a Mini-XML tree and moves one cursor, node, through it: writers
 * append elements below the cursor and readers search its direct children. Every beginbranch needs
 * its endbranch, and every successful enterbranch its exitbranch, because both pairs move that
 * same cursor. Saving turns the whole tree into text and hands it to a plain or gzip writer.
 * Loading goes the other way: the old tree is dropped, the text is fetched, and parse() builds the
 * new tree and puts the cursor on the data element. After a failed load the cursor is null, which
 * the writers test before they create an element.
 */
#include "XMLwrapper.h"

#include <zlib.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A plain global shared by all documents, without synchronisation: set it before other threads
// start using documents.
bool verbose = false;

namespace {

constexpr int versionMajor = 2;
constexpr int versionMinor = 5;
constexpr int versionRevision = 4;

//! Every new document names its maker.
constexpr const char* authorText = "Morvanex Team";

// Used for the document type, for the outermost data element and as the name parse() searches for.
// Documents saved under another name would load with -3.
constexpr const char* dataElement = "Morvanex-data";

//! Files are read in chunks of this size; the buffer holds one more byte for
//! the terminating zero.
constexpr int readChunkBytes = 500;

//! The six build limits every new document records; nothing reads them back.
struct BaseParameter
{
    const char* name;
    int value;
};
constexpr BaseParameter baseParameters[] = {
    {"max_midi_parts", 16},
    {"max_kit_items_per_instrument", 16},
    {"max_system_effects", 4},
    {"max_insertion_effects", 8},
    {"max_instrument_effects", 3},
    {"max_osmo_voices", 8},
};

//! A node in trace lines: its address, a minus sign and its name.
void tracenode(const mxml_node_t* n)
{
    // A text node has no element name, and streaming a null char pointer is undefined, hence the
    // empty string below.
    const char* name = mxmlGetElement(const_cast<mxml_node_t*>(n));
    std::cout << static_cast<const void*>(n) << "-" << (name ? name : "");
}

void tracemove(const char* operation, const mxml_node_t* from, const mxml_node_t* to)
{
    std::cout << operation;
    tracenode(from);
    std::cout << " To ";
    tracenode(to);
    std::cout << std::endl;
}

bool beginsWithYes(const char* text)
{
    // Accepts null so that the result of an attribute lookup can be passed straight in. "yes" and
    // "Y" count, "true" and "1" do not.
    return text != nullptr && (text[0] == 'Y' || text[0] == 'y');
}

} // namespace

// The library takes mutable nodes even where it only reads; these let the
// read-only operations keep their nodes const.
static const mxml_node_t* mxmlFindElement(const mxml_node_t* node, const mxml_node_t* top,
                                          const char* element, const char* attr,
                                          const char* value, int descend)
{
    // The casts also choose the overload: with mutable pointers the call resolves to the library's
    // function, with const ones it would call this wrapper again without end.
    return mxmlFindElement(const_cast<mxml_node_t*>(node), const_cast<mxml_node_t*>(top),
                           element, attr, value, descend);
}

static const char* mxmlElementGetAttr(const mxml_node_t* node, const char* name)
{
    return mxmlElementGetAttr(const_cast<mxml_node_t*>(node), name);
}

template <class T>
std::string stringFrom(T x)
{
    // A host may have set a locale with a decimal comma; the document's
    // numbers must read back anywhere.
    std::ostringstream ss;
    ss.imbue(std::locale::classic());
    ss << x;
    return ss.str();
}

template <class T>
T stringTo(const char* x)
{
    std::istringstream ss(x != nullptr ? x : "0");
    ss.imbue(std::locale::classic());
    // An empty or blank text never reaches the number parser, which is what
    // would otherwise store 0.
    T ans = 0;
    ss >> ans;
    return ans;
}

// The header only declares the templates, so these instantiations are what other sources link
// against. Using a further type needs a line here, otherwise it compiles but does not link.
template std::string stringFrom<int>(int);
template std::string stringFrom<float>(float);
template int stringTo<int>(const char*);
template float stringTo<float>(const char*);

// The terminating zero takes the default case, so a blank or empty text ends the loop and yields a
// pointer to its end. The result points into the argument and lives no longer than it does.
const char* trimLeadingWhite(const char* c)
{
    for (;; ++c) {
        switch (*c) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            break;
        default:
            return c;
        }
    }
}

const char* XMLwrapper_whitespace_callback(mxml_node_t* node, int where)
{
    const char* name = mxmlGetElement(node);
    if (name == nullptr)
        return nullptr;
    if (where == MXML_WS_BEFORE_OPEN)
        return std::strncmp(name, "?xml", 4) == 0 ? nullptr : "\n";
    // A line break before the end tag would become part of a string's text when read back. Other
    // elements hold only entries, where the extra white space does no harm.
    if (where == MXML_WS_BEFORE_CLOSE)
        return std::strcmp(name, "string") == 0 ? nullptr : "\n";
    return nullptr;
}

XmlNode::XmlNode(std::string name_)
    : name(std::move(name_))
{
}

// The reference points into the attrs vector, so it is valid only until another attribute is
// appended. Assign through it at once rather than keeping it.
std::string& XmlNode::operator[](std::string name_)
{
    for (XmlAttr& attr : attrs)
        if (attr.name == name_)
            return attr.value;
    attrs.push_back(XmlAttr{std::move(name_), ""});
    return attrs.back().value;
}

// Unlike operator[], asking here never adds the attribute.
bool XmlNode::has(std::string name_) const
{
    for (const XmlAttr& attr : attrs)
        if (attr.name == name_)
            return true;
    return false;
}

XMLwrapper::XMLwrapper()
    : compact(true),
      tree(nullptr),
      root(nullptr),
      node(nullptr),
      info(nullptr),
      version{versionMajor, versionMinor, versionRevision}
{
    tree = mxmlNewXML("1.0");

    mxml_node_t* doctype = mxmlNewElement(tree, "!DOCTYPE");
    // An attribute without a value is written as its bare name, which gives the form <!DOCTYPE
    // name>.
    mxmlElementSetAttr(doctype, dataElement, nullptr);

    node = tree;
    // The count is the number of name and value pairs, not of arguments. The temporary strings
    // live until the call has returned, and by then the library holds its own copies.
    root = addparams(dataElement, 4,
                     "version-major", stringFrom<int>(version.major).c_str(),
                     "version-minor", stringFrom<int>(version.minor).c_str(),
                     "version-revision", stringFrom<int>(version.revision).c_str(),
                     "Morvanex-author", authorText);
    node = root;

    // addparams leaves the cursor on the data element, so BASE_PARAMETERS becomes a sibling of
    // INFORMATION and not its child.
    info = addparams("INFORMATION", 0);

    beginbranch("BASE_PARAMETERS");
    for (const BaseParameter& parameter : baseParameters)
        addpar(parameter.name, parameter.value);
    endbranch();
}

XMLwrapper::~XMLwrapper()
{
    cleartree();
}

// Deleting the outermost node frees everything below it, so the other three pointers would dangle
// if they were kept. The null info is also what turns setLumo off once a load has been tried.
void XMLwrapper::cleartree()
{
    if (tree != nullptr)
        mxmlDelete(tree);
    tree = nullptr;
    root = nullptr;
    node = nullptr;
    info = nullptr;
}

mxml_node_t* XMLwrapper::addparams(const char* name, unsigned int params, ...)
{
    // Without a document (a load failed) there is nowhere to write: an
    // element without a parent would only leak.
    if (node == nullptr)
        return nullptr;
    mxml_node_t* element = mxmlNewElement(node, name);

    va_list variableList;
    va_start(variableList, params);
    // params has already been lowered inside the loop, so trace lines for four pairs are numbered
    // 3, 2, 1, 0. Nothing checks the arguments: fewer pairs than announced, or a std::string
    // instead of a const char*, is undefined behaviour.
    while (params--) {
        const char* paramName = va_arg(variableList, const char*);
        const char* paramValue = va_arg(variableList, const char*);
        if (verbose)
            std::cout << "addparams()[" << params << "]=" << name << " " << paramName << "=\""
                      << paramValue << "\"" << std::endl;
        mxmlElementSetAttr(element, paramName, paramValue);
    }
    va_end(variableList);
    return element;
}

void XMLwrapper::addpar(const std::string& name, int val)
{
    addparams("par", 2, "name", name.c_str(), "value", stringFrom<int>(val).c_str());
}

void XMLwrapper::addparbool(const std::string& name, int val)
{
    // Only the truth of the value survives: 5 is stored as "yes" and getparbool reads it back as
    // 1.
    addparams("par_bool", 2, "name", name.c_str(), "value", val != 0 ? "yes" : "no");
}

void XMLwrapper::addparreal(const std::string& name, float val)
{
    uint32_t bits;
    std::memcpy(&bits, &val, sizeof bits);
    char exact[16];
    // The decimal text has six digits and can lose precision: a third is stored as 0.333333 next
    // to 0x3EAAAAAB, which restores it bit for bit. The width pads with blanks, not zeros, so 0.0
    // gives 0x, seven blanks and 0. The strtoul in getparreal skips those blanks. Ten characters
    // and the zero fit the buffer.
    std::snprintf(exact, sizeof exact, "0x%8X", static_cast<unsigned int>(bits));
    addparams("par_real", 3, "name", name.c_str(), "value", stringFrom<float>(val).c_str(),
              "exact_value", exact);
}

void XMLwrapper::addparstr(const std::string& name, const std::string& val)
{
    mxml_node_t* element = addparams("string", 1, "name", name.c_str());
    mxmlNewOpaque(element, val.c_str());
}

void XMLwrapper::beginbranch(const std::string& name)
{
    if (verbose)
        std::cout << "beginbranch()" << name << std::endl;
    node = addparams(name.c_str(), 0);
}

void XMLwrapper::beginbranch(const std::string& name, int id)
{
    if (verbose)
        std::cout << "beginbranch(" << id << ")" << name << std::endl;
    node = addparams(name.c_str(), 1, "id", stringFrom<int>(id).c_str());
}

void XMLwrapper::endbranch()
{
    if (verbose)
        tracemove("endbranch()", node, mxmlGetParent(node));
    node = mxmlGetParent(node);
}

void XMLwrapper::setLumo(bool val)
{
    // A loaded document has no information element of ours to write into.
    if (info == nullptr)
        return;
    // The entry belongs under INFORMATION wherever the caller is writing, so the cursor is moved
    // there and then put back.
    mxml_node_t* oldnode = node;
    node = info;
    addparbool("Lumo_used", val);
    node = oldnode;
}

bool XMLwrapper::hasLumo() const
{
    // Searches the tree at any depth instead of using info, which is null in a loaded document.
    const mxml_node_t* information = tree;
    information = mxmlFindElement(information, information, "INFORMATION", nullptr, nullptr,
                                  MXML_DESCEND);
    const mxml_node_t* parameter = mxmlFindElement(information, information, "par_bool", "name",
                                                   "Lumo_used", MXML_DESCEND_FIRST);
    return parameter != nullptr && beginsWithYes(mxmlElementGetAttr(parameter, "value"));
}

int XMLwrapper::saveXMLfile(const std::string& filename, int compression) const
{
    char* xmldata = getXMLdata();
    if (xmldata == nullptr)
        return -2;
    const int result = dosavefile(filename.c_str(), compression, xmldata);
    std::free(xmldata);
    return result;
}

char* XMLwrapper::getXMLdata() const
{
    if (tree == nullptr)
        return nullptr;
    // The library allocates the text with malloc, which is why callers release it with free() and
    // not delete.
    return mxmlSaveAllocString(tree, XMLwrapper_whitespace_callback);
}

int XMLwrapper::dosavefile(const char* filename, int compression, const char* xmldata) const
{
    if (compression == 0) {
        FILE* file = std::fopen(filename, "w");
        if (file == nullptr)
            return -1;
        std::fputs(xmldata, file);
        std::fclose(file);
    } else {
        // Non-zero values outside the range are pulled in: 20 becomes 9 and -3 becomes 1. The mode
        // is then a single digit after "wb", for example "wb9".
        if (compression > 9)
            compression = 9;
        if (compression < 1)
            compression = 1;
        char options[10];
        std::snprintf(options, sizeof options, "wb%d", compression);
        gzFile gzfile = gzopen(filename, options);
        if (gzfile == nullptr)
            return -1;
        gzputs(gzfile, xmldata);
        gzclose(gzfile);
    }
    return 0;
}

int XMLwrapper::loadXMLfile(const std::string& filename)
{
    // Cleared before the file is even opened, so a missing file also costs the caller the current
    // document. The version fields change only after a successful parse.
    cleartree();

    char* xmldata = doloadfile(filename);
    if (xmldata == nullptr)
        return -1;
    const int result = parse(xmldata);
    std::free(xmldata);
    if (result != 0)
        return result;

    // A missing attribute comes back as null, which stringTo reads as 0.
    version.major = stringTo<int>(mxmlElementGetAttr(root, "version-major"));
    version.minor = stringTo<int>(mxmlElementGetAttr(root, "version-minor"));
    version.revision = stringTo<int>(mxmlElementGetAttr(root, "version-revision"));
    if (verbose)
        std::cout << "loadXMLfile() version: " << version.major << "." << version.minor << "."
                  << version.revision << std::endl;
    return 0;
}

char* XMLwrapper::doloadfile(const std::string& filename) const
{
    // Opened without waiting and read only when it is a regular file (or a
    // link to one): opening a FIFO named like a document would wait for a
    // writer, and a device or directory holds no document. Reads of a regular
    // file never wait, so the flag can stay.
    const int fd = open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        // Until gzdopen succeeds the descriptor belongs to this function and must be closed here.
        // Afterwards gzclose closes it.
        close(fd);
        return nullptr;
    }
    // zlib reads a gzip file decompressed and any other file as it is.
    gzFile gzfile = gzdopen(fd, "rb");
    if (gzfile == nullptr)
    {
        close(fd);
        return nullptr;
    }

    std::string text;
    size_t taken = 0;
    bool tooLong = false;
    char fetchBuffer[readChunkBytes + 1];
    for (;;) {
        const int got = gzread(gzfile, fetchBuffer, readChunkBytes);
        // Zero is the end of the content and a negative count a read error. Either way the text
        // gathered so far is what gets returned.
        if (got <= 0)
            break;
        // Counted before the zero cut below, so a stream of zeros is bounded too.
        taken += static_cast<size_t>(got);
        // Tested before the chunk is appended, so text never grows beyond the limit. Exactly
        // maxTextBytes is still accepted.
        if (taken > maxTextBytes) {
            tooLong = true;
            break;
        }
        fetchBuffer[got] = 0;
        // Appends as a C string, so bytes after a zero inside the chunk are left out.
        text += fetchBuffer;
        if (got < readChunkBytes)
            break;
    }
    gzclose(gzfile);

    // An empty text does not parse, which is how an oversize file fails.
    if (tooLong)
        text.clear();
    return strdup(text.c_str());
}

bool XMLwrapper::putXMLdata(const char* xmldata)
{
    cleartree();
    if (xmldata == nullptr)
        return false;
    // The bounded count stops one byte past the limit, so an overlong text is not scanned to its
    // end. The old document is already gone by then.
    if (strnlen(xmldata, maxTextBytes + 1) > maxTextBytes)
        return false;
    // Only the tree and the cursor are replaced. version keeps its former numbers, unlike after
    // loadXMLfile.
    return parse(xmldata) == 0;
}

// Both callers run cleartree first. Without that the assignment to tree would leak the old one.
int XMLwrapper::parse(const char* xmldata)
{
    tree = mxmlLoadString(nullptr, trimLeadingWhite(xmldata), MXML_OPAQUE_CALLBACK);
    if (tree == nullptr)
        return -2;
    root = mxmlFindElement(tree, tree, dataElement, nullptr, nullptr, MXML_DESCEND);
    // The parsed tree stays allocated here, with root and cursor null, until the next cleartree or
    // the destructor deletes it.
    if (root == nullptr)
        return -3;
    node = root;
    return 0;
}

bool XMLwrapper::enterbranch(const std::string& name)
{
    if (verbose)
        std::cout << "enterbranch() " << name << std::endl;
    mxml_node_t* tmp = mxmlFindElement(node, node, name.c_str(), nullptr, nullptr,
                                       MXML_DESCEND_FIRST);
    if (tmp == nullptr)
        return false;
    node = tmp;
    return true;
}

bool XMLwrapper::enterbranch(const std::string& name, int id)
{
    if (verbose)
        std::cout << "enterbranch(" << id << ") " << name << std::endl;
    // The id is compared as text: id 3 matches "3" but not "03".
    mxml_node_t* tmp = mxmlFindElement(node, node, name.c_str(), "id",
                                       stringFrom<int>(id).c_str(), MXML_DESCEND_FIRST);
    if (tmp == nullptr)
        return false;
    node = tmp;
    return true;
}

// Call it only after an enterbranch that returned true. After a failed one the cursor has not
// moved, and this would climb one level too far.
void XMLwrapper::exitbranch()
{
    if (verbose)
        tracemove("exitbranch()", node, mxmlGetParent(node));
    node = mxmlGetParent(node);
}

int XMLwrapper::getbranchid(int min, int max) const
{
    const mxml_node_t* cursor = node;
    int id = stringTo<int>(mxmlElementGetAttr(cursor, "id"));
    // With both limits 0 the id passes unchanged. With 0 and 15 an id of 20 gives 15, and an
    // absent one counts as 0.
    if (min == 0 && max == 0)
        return id;
    if (id < min)
        id = min;
    else if (id > max)
        id = max;
    return id;
}

const mxml_node_t* XMLwrapper::findentry(const char* element, const char* name) const
{
    const mxml_node_t* cursor = node;
    // The cursor is both the start and the top of the search, and MXML_DESCEND_FIRST keeps it to
    // direct children, so an entry of the same name in a nested branch is not picked up.
    return mxmlFindElement(cursor, cursor, element, "name", name, MXML_DESCEND_FIRST);
}

int XMLwrapper::getpar(const std::string& name, int defaultpar, int min, int max) const
{
    const char* strval = mxmlElementGetAttr(findentry("par", name.c_str()), "value");
    if (strval == nullptr)
        return defaultpar;
    // Only a value from the document is limited: with the range 0..127 a stored 200 gives 127,
    // while the default was returned as it is.
    int val = stringTo<int>(strval);
    if (val < min)
        val = min;
    else if (val > max)
        val = max;
    return val;
}

int XMLwrapper::getpar127(const std::string& name, int defaultpar) const
{
    return getpar(name, defaultpar, 0, 127);
}

int XMLwrapper::getparbool(const std::string& name, int defaultpar) const
{
    const char* strval = mxmlElementGetAttr(findentry("par_bool", name.c_str()), "value");
    if (strval == nullptr)
        return defaultpar;
    return beginsWithYes(strval) ? 1 : 0;
}

const char* XMLwrapper::stringentry(const std::string& name) const
{
    const mxml_node_t* entry = findentry("string", name.c_str());
    if (entry == nullptr)
        return nullptr;
    mxml_node_t* text = mxmlGetFirstChild(const_cast<mxml_node_t*>(entry));
    // An element without a text child counts as having no text, so the string getparstr then
    // returns its default and not an empty string.
    if (text == nullptr || mxmlGetType(text) != MXML_OPAQUE)
        return nullptr;
    return mxmlGetOpaque(text);
}

void XMLwrapper::getparstr(const std::string& name, char* par, int maxstrlen) const
{
    if (maxstrlen <= 0)
        return;
    // The cleared buffer supplies the terminating zero, since strncpy adds none when it cuts. A
    // size of 4 turns "piano" into "pia".
    std::memset(par, 0, static_cast<size_t>(maxstrlen));
    if (const char* text = stringentry(name))
        std::strncpy(par, text, static_cast<size_t>(maxstrlen - 1));
}

std::string XMLwrapper::getparstr(const std::string& name, const std::string& defaultpar) const
{
    const char* text = stringentry(name);
    return text != nullptr ? text : defaultpar;
}

float XMLwrapper::getparreal(const char* name, float defaultpar) const
{
    const mxml_node_t* entry = findentry("par_real", name);
    if (entry == nullptr)
        return defaultpar;

    // The writer always gives 0x and eight columns; anything that does not
    // hold a hexadecimal number after its first two characters counts as no
    // pattern at all.
    const char* exact = mxmlElementGetAttr(entry, "exact_value");
    // Both leading characters must exist before exact + 2 may be read. They are skipped without
    // being compared with 0x.
    if (exact != nullptr && exact[0] != 0 && exact[1] != 0) {
        char* end = nullptr;
        const unsigned long pattern = std::strtoul(exact + 2, &end, 16);
        if (end != exact + 2) {
            // The pattern wins over the value attribute: 0x3F000000 gives 0.5 whatever the decimal
            // text says, so editing only that text in a file has no effect.
            const uint32_t bits = static_cast<uint32_t>(pattern);
            float result;
            std::memcpy(&result, &bits, sizeof result);
            return result;
        }
    }

    const char* strval = mxmlElementGetAttr(entry, "value");
    if (strval == nullptr)
        return defaultpar;
    return stringTo<float>(strval);
}

float XMLwrapper::getparreal(const char* name, float defaultpar, float min, float max) const
{
    float result = getparreal(name, defaultpar);
    // Not a number fails both comparisons and would slip through without its own test. The default
    // is limited here too, unlike in getpar.
    if (result < min || std::isnan(result))
        result = min;
    else if (result > max)
        result = max;
    return result;
}

void XMLwrapper::add(const XmlNode& element)
{
    if (node == nullptr)
        return;
    mxml_node_t* added = mxmlNewElement(node, element.name.c_str());
    for (const XmlAttr& attr : element.attrs)
        mxmlElementSetAttr(added, attr.name.c_str(), attr.value.c_str());
}

// Copies one level only: names and attributes of the children, without their text or their own
// children. An entry copied this way and passed to add() therefore arrives without content.
std::vector<XmlNode> XMLwrapper::getBranch() const
{
    std::vector<XmlNode> res;
    for (mxml_node_t* current = mxmlGetFirstChild(node); current != nullptr;
         current = mxmlGetNextSibling(current)) {
        // Loading with the opaque callback keeps the white space between elements as nodes of
        // their own, which are passed over here.
        if (mxmlGetType(current) != MXML_ELEMENT)
            continue;
        XmlNode copy(mxmlGetElement(current));
        const int count = mxmlElementGetAttrCount(current);
        for (int i = 0; i < count; ++i) {
            const char* attrName = nullptr;
            const char* value = mxmlElementGetAttrByIndex(current, i, &attrName);
            copy.attrs.push_back(XmlAttr{attrName ? attrName : "", value ? value : ""});
        }
        res.push_back(std::move(copy));
    }
    return res;
}
