#pragma once

#include "Misc/XMLwrapper.h"
#include "Parameters/Presets.h"
#include "Parameters/PresetsArray.h"

#include <string>

//! A preset-capable object with numbered sections. It writes "whole" for
//! itself, "full" only when the document asks for every value, and
//! "section" for a section.
class SectionProbe : public PresetsArray
{
public:
    explicit SectionProbe(const char* presetType, int value_ = 5)
        : value(value_)
    {
        setpresettype(presetType);
    }

    void add2XML(XMLwrapper& xml) override
    {
        xml.addpar("whole", value);
        if (!xml.compact)
            xml.addpar("full", 1);
    }
    void add2XMLsection(XMLwrapper& xml, int n) override { xml.addpar("section", n); }

    std::string presettype() const { return type; }

    int value;
};

//! A preset-capable object without sections.
class PlainProbe : public Presets
{
public:
    explicit PlainProbe(const char* presetType) { setpresettype(presetType); }

    void add2XML(XMLwrapper& xml) override
    {
        xml.addpar("plain", 7);
        if (!xml.compact)
            xml.addpar("full", 1);
    }

    std::string presettype() const { return type; }
};
