#pragma once

#include <mxml.h>

#include <cstddef>
#include <string>
#include <vector>

//! When set, the cursor and load operations of every document write trace
//! lines to standard output. False at load; nothing in the system sets it.
extern bool verbose;

//! Decimal text of a number as the parameter document stores it: integers
//! plainly, floats with six significant digits in general notation (0.5,
//! 1e-05). Defined for int and float. Independent of the process's locale.
template <class T>
std::string stringFrom(T x);

//! A number read from the start of a text as formatted stream input reads it
//! (leading white space skipped, reading stops at the first character that
//! cannot continue the number); 0 when there is none, the nearest limit for
//! an integer out of range. A null text reads as "0". Defined for int and
//! float.
template <class T>
T stringTo(const char* x);

//! The first character of the text that is not white space.
const char* trimLeadingWhite(const char* c);

//! Whitespace rule for the library's writer: every element begins a line,
//! except the declaration, and a "string" element's text runs up to its end
//! tag untouched so that it reads back exactly.
const char* XMLwrapper_whitespace_callback(mxml_node_t* node, int where);

//! One attribute of an element copy.
struct XmlAttr
{
    std::string name;
    std::string value;
};

//! Plain copy of one element: its name and attributes in order.
class XmlNode
{
public:
    explicit XmlNode(std::string name_);

    //! The value of the attribute of that name; appends it with an empty
    //! value when there is none (may allocate).
    std::string& operator[](std::string name);
    bool has(std::string name) const;

    std::string name;
    std::vector<XmlAttr> attrs;
};

//! Parameter document: an element tree with a cursor, into which parameter
//! objects write typed entries grouped in named branches and from which they
//! read them back, saved as text or gzip and loaded from a file or a text.
//!
//! A document owns its tree and is never copied. Every operation may
//! allocate; none belongs on the audio path. Used by one thread at a time.
class XMLwrapper
{
public:
    //! The most text a load takes in: far above any real parameter document,
    //! low enough that a huge file or a gzip bomb cannot exhaust memory.
    static constexpr size_t maxTextBytes = 64 * 1024 * 1024;

    //! A new document: declaration, document type, data element with version
    //! and author, empty INFORMATION and BASE_PARAMETERS; cursor on the data
    //! element.
    XMLwrapper();
    ~XMLwrapper();
    XMLwrapper(const XMLwrapper&) = delete;
    XMLwrapper& operator=(const XMLwrapper&) = delete;

    // Writing, at the cursor. A new element is always the cursor's last child.

    //! Adds an element with params pairs of attribute name and value (each a
    //! const char*) following the count; the cursor stays.
    mxml_node_t* addparams(const char* name, unsigned int params, ...);
    //! "par" entry with an integer value.
    void addpar(const std::string& name, int val);
    //! "par_bool" entry: "yes" for any non-zero value, "no" for 0.
    void addparbool(const std::string& name, int val);
    //! "par_real" entry: the value as text and its exact bit pattern.
    void addparreal(const std::string& name, float val);
    //! "string" entry holding the text.
    void addparstr(const std::string& name, const std::string& val);
    //! Adds an element of that name and moves the cursor into it.
    void beginbranch(const std::string& name);
    //! The same with an "id" attribute.
    void beginbranch(const std::string& name, int id);
    //! Moves the cursor back to its parent.
    void endbranch();

    //! Records under INFORMATION whether Lumo is used, in the document this
    //! constructor built; does nothing once a document has been loaded.
    void setLumo(bool val);
    //! Whether the first INFORMATION element says Lumo is used.
    bool hasLumo() const;

    // Saving.

    //! Writes the document's text: plain for compression 0, otherwise gzip
    //! at the compression limited to 1..9. 0 done, -1 the file did not open,
    //! -2 the document gave no text.
    int saveXMLfile(const std::string& filename, int compression) const;
    //! The document's text, null when there is none; release it with free().
    char* getXMLdata() const;
    //! Writes a given text as saveXMLfile does: 0, or -1 when the file did
    //! not open. Write and close results are not examined.
    int dosavefile(const char* filename, int compression, const char* xmldata) const;

    // Loading. Both replace the tree; a failed load leaves no data element
    // and no cursor, so every reader gives its default.

    //! 0 done, -1 the file did not open or is no regular file (nor a link to
    //! one), -2 the text did not parse (or was longer than maxTextBytes), -3
    //! the tree holds no data element.
    int loadXMLfile(const std::string& filename);
    //! The whole content of a plain or gzip file, null when it does not open
    //! or is no regular file (a FIFO, device or directory: never waits for
    //! one); an empty text when the content is longer than maxTextBytes.
    //! Release it with free().
    char* doloadfile(const std::string& filename) const;
    //! True when the text parses and holds a data element; a null text, or
    //! one longer than maxTextBytes, gives false.
    bool putXMLdata(const char* xmldata);

    // Reading, among the cursor's direct children.

    //! Moves the cursor to the first child of that name; false, and the
    //! cursor stays, when there is none.
    bool enterbranch(const std::string& name);
    //! The same for the first child of that name whose "id" text is the id's.
    bool enterbranch(const std::string& name, int id);
    //! Moves the cursor back to its parent.
    void exitbranch();
    //! The cursor's "id" (0 when absent), limited to min..max unless both are 0.
    int getbranchid(int min, int max) const;

    //! Value of the "par" entry limited to min..max; the default, unlimited,
    //! when the entry or its value is absent.
    int getpar(const std::string& name, int defaultpar, int min, int max) const;
    //! getpar with the range 0..127.
    int getpar127(const std::string& name, int defaultpar) const;
    //! 1 when the "par_bool" entry's value begins with y or Y, 0 otherwise;
    //! the default when absent.
    int getparbool(const std::string& name, int defaultpar) const;
    //! Clears maxstrlen bytes of par, then copies the "string" entry's text
    //! cut to maxstrlen - 1 characters. A size of 0 or less writes nothing.
    void getparstr(const std::string& name, char* par, int maxstrlen) const;
    //! The "string" entry's text, or the default when it or its text is absent.
    std::string getparstr(const std::string& name, const std::string& defaultpar) const;
    //! The "par_real" entry: its exact bit pattern, else its value text, else
    //! the default.
    float getparreal(const char* name, float defaultpar) const;
    //! The same limited to min..max; not a number gives min.
    float getparreal(const char* name, float defaultpar, float min, float max) const;

    //! Adds an element with the node's name and attributes; the cursor stays.
    void add(const XmlNode& element);
    //! A copy of each element child of the cursor, in order.
    std::vector<XmlNode> getBranch() const;

    //! Set in a new document; writers may then leave out what the current
    //! settings do not use. A copy to the clipboard clears it.
    bool compact;

private:
    mxml_node_t* tree; //!< the outermost node, the declaration
    mxml_node_t* root; //!< the data element
    mxml_node_t* node; //!< the cursor
    mxml_node_t* info; //!< INFORMATION as the constructor built it

public:
    struct Version
    {
        int major;
        int minor;
        int revision;
    };
    //! 2.5.4 in a new document; after loadXMLfile the file's version.
    Version version;

private:
    //! Deletes the tree and forgets the elements in it.
    void cleartree();
    //! Parses the text (after leading white space) into the tree and finds
    //! the data element: 0, -2 or -3 as loadXMLfile.
    int parse(const char* xmldata);
    //! The first direct child of the cursor of that element name whose
    //! "name" attribute is the name, or null.
    const mxml_node_t* findentry(const char* element, const char* name) const;
    //! The text of the "string" entry of that name, or null.
    const char* stringentry(const std::string& name) const;
};
