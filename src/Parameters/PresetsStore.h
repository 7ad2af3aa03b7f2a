#pragma once

#include <string>
#include <vector>

struct Config;
class XMLwrapper;

//! The preset clipboard and the list of preset files (".mvp") found in the
//! configured preset directories; saves, loads and deletes preset files.
//!
//! Reads the caller's configuration at every call; the configuration must
//! outlive the store. Writes no messages: failures show as false results or
//! as nothing done. Every operation may allocate. Used by one thread at a time.
class PresetsStore
{
public:
    explicit PresetsStore(const Config& config);
    ~PresetsStore();
    PresetsStore(const PresetsStore&) = delete;
    PresetsStore& operator=(const PresetsStore&) = delete;

    //! Replaces the clipboard by the document's text under the type.
    void copyclipboard(XMLwrapper& xml, const char* type);
    //! False when the clipboard is empty; otherwise hands its text to the
    //! document and returns true, whether or not it loaded.
    bool pasteclipboard(XMLwrapper& xml);
    //! Whether the clipboard holds values of this type; every type holding
    //! "Plfo" counts as one kind.
    bool checkclipboardtype(const char* type);

    //! One preset file: its full path, the preset's name and the type part of
    //! the file name. Presets sort by name alone, byte by byte.
    struct presetstruct
    {
        std::string file;
        std::string name;
        std::string type;
        bool operator<(const presetstruct& b) const;
    };
    //! The presets of the last scan, sorted by name.
    std::vector<presetstruct> presets;

    //! Empties the preset list.
    void clearpresets();
    //! Rebuilds the preset list from the preset directories; lists only
    //! regular files and links to them.
    void scanforpresets();

    //! Saves the document as "<slot 0>/<legalised name>.<type less its first
    //! character>.mvp"; does nothing when slot 0 is empty. The list stays as
    //! it is until the next scan.
    void copypreset(XMLwrapper& xml, const char* type, std::string name);
    //! Loads the file of preset n (counted from 1); false when n is out of
    //! range or the file does not load.
    bool pastepreset(XMLwrapper& xml, unsigned int npreset);
    //! Removes the file of preset n (counted from 1); the list stays as it is.
    void deletepreset(unsigned int npreset);
    //! Removes the list entry of this file, and the file; nothing when the
    //! file is not listed.
    void deletepreset(std::string file);

private:
    const Config& config;

    struct
    {
        std::string data;
        std::string type;
    } clipboard;

    //! The listed file of preset n (counted from 1), or null.
    const std::string* presetfile(unsigned int npreset) const;
};
