#pragma once

#include <functional>
#include <string>

class PresetsStore;
class XMLwrapper;

//! Base of parameter objects that copy their values, as a parameter
//! document, to the preset clipboard or into a preset file. The derived class
//! writes its values through add2XML.
class Presets
{
public:
    //! Room for the type text and its terminating zero.
    static constexpr int typeSize = 30;

    Presets();
    virtual ~Presets();

    //! A null name copies to the store's clipboard; any other name saves a
    //! preset file of that name. May allocate.
    virtual void copy(PresetsStore& ps, const char* name);
    //! Whether the clipboard holds values of this object's kind.
    virtual bool checkclipboardtype(PresetsStore& ps);

    //! Keeps the first typeSize - 1 characters of the text.
    void setpresettype(const char* type);
    //! Removes the file of the store's preset n (counted from 1).
    void deletepreset(PresetsStore& ps, int npreset);

    //! Writes the object's values into the document at its cursor.
    virtual void add2XML(XMLwrapper& xml) = 0;

protected:
    //! One copy under the given type: a new document (every value written
    //! for the clipboard), the branch named by the type, the values that
    //! write puts there, then the clipboard or the preset file.
    void copyas(PresetsStore& ps, std::string copiedType, const char* name,
                const std::function<void(XMLwrapper&)>& write);

    //! Names the kind of object and the branch a copy writes; empty until set.
    char type[typeSize];
};
