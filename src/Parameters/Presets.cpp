/*
 * Builds a document whose single branch is named by the type, lets a callback fill that branch,
 * and passes the result to the store as clipboard content or as a preset file.
 */
#include "Presets.h"

#include "Misc/XMLwrapper.h"
#include "PresetsStore.h"

#include <cstring>

Presets::Presets()
{
    type[0] = 0;
}

Presets::~Presets() = default;

void Presets::copy(PresetsStore& ps, const char* name)
{
    copyas(ps, type, name, [this](XMLwrapper& xml) { add2XML(xml); });
}

bool Presets::checkclipboardtype(PresetsStore& ps)
{
    return ps.checkclipboardtype(type);
}

void Presets::setpresettype(const char* type_)
{
    std::strncpy(type, type_, typeSize - 1);
    // strncpy adds no terminator once the text has 29 characters or more.
    type[typeSize - 1] = 0;
}

void Presets::deletepreset(PresetsStore& ps, int npreset)
{
    // A negative number becomes a huge unsigned one, which the store finds outside its list.
    ps.deletepreset(static_cast<unsigned int>(npreset));
}

void Presets::copyas(PresetsStore& ps, std::string copiedType, const char* name,
                     const std::function<void(XMLwrapper&)>& write)
{
    XMLwrapper xml;
    if (name == nullptr)
        xml.compact = false;

    // Every low-frequency oscillator's settings paste into every other one.
    if (name == nullptr && copiedType.find("Plfo") != std::string::npos)
        copiedType = "Plfo";

    xml.beginbranch(copiedType);
    write(xml);
    xml.endbranch();

    if (name == nullptr)
        ps.copyclipboard(xml, copiedType.c_str());
    else
        ps.copypreset(xml, copiedType.c_str(), name);
}
