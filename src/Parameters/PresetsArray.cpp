#include "PresetsArray.h"

#include <string>

PresetsArray::PresetsArray() = default;

PresetsArray::~PresetsArray() = default;

void PresetsArray::copy(PresetsStore& ps, const char* name)
{
    copy(ps, -1, name);
}

void PresetsArray::copy(PresetsStore& ps, int nelement, const char* name)
{
    if (nelement == -1) {
        Presets::copy(ps, name);
        return;
    }
    // Held as a text of its own: the letter fits even after a type of the
    // field's full length.
    copyas(ps, std::string(type) + "n", name,
           [this, nelement](XMLwrapper& xml) { add2XMLsection(xml, nelement); });
}

void PresetsArray::setpresettype(const char* type_)
{
    Presets::setpresettype(type_);
}
