#pragma once

#include "Presets.h"

//! Base of preset-capable objects that also copy single numbered sections of
//! themselves; a section copy's type is the object's type and the letter n.
class PresetsArray : public Presets
{
public:
    PresetsArray();
    ~PresetsArray() override;

    //! Copies the whole object (section -1). May allocate.
    void copy(PresetsStore& ps, const char* name) override;

    //! As Presets::copy for the whole object when the section is -1,
    //! otherwise for that section only. May allocate.
    void copy(PresetsStore& ps, int nelement, const char* name);
    //! The same as Presets::setpresettype.
    void setpresettype(const char* type);

    //! Writes section n of the object into the document at its cursor.
    virtual void add2XMLsection(XMLwrapper& xml, int n) = 0;
};
