#include "PresetsStore.h"

#include "Misc/Config.h"
#include "Misc/Util.h"
#include "Misc/XMLwrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr const char* presetSuffix = ".mvp";

//! The directory and a name in it; a directory written with a trailing slash
//! or backslash gets no second separator.
std::string joinpath(const std::string& directory, const std::string& name)
{
    // Calling back() on an empty string is undefined, hence the test first.
    const char last = directory.empty() ? 0 : directory.back();
    if (last == '/' || last == '\\')
        return directory + name;
    return directory + "/" + name;
}

//! Whether an entry of an open directory is a regular file, or a link to
//! one: what a preset can be read from. A FIFO named like a preset would
//! block whoever loads it.
bool isRegularFile(DIR* dir, const char* name)
{
    struct stat status;
    return fstatat(dirfd(dir), name, &status, 0) == 0 && S_ISREG(status.st_mode);
}

bool holdsPlfo(const char* type)
{
    return std::strstr(type, "Plfo") != nullptr;
}

} // namespace

bool PresetsStore::presetstruct::operator<(const presetstruct& b) const
{
    return name < b.name;
}

PresetsStore::PresetsStore(const Config& config_)
    : config(config_)
{
}

PresetsStore::~PresetsStore() = default;

void PresetsStore::copyclipboard(XMLwrapper& xml, const char* type)
{
    clipboard.type = type;
    // The buffer belongs to this function, which frees it after copying the text. A null result
    // leaves empty data under the new type, and pasteclipboard then returns false.
    char* data = xml.getXMLdata();
    clipboard.data = data != nullptr ? data : "";
    std::free(data);
}

bool PresetsStore::pasteclipboard(XMLwrapper& xml)
{
    if (clipboard.data.empty())
        return false;
    xml.putXMLdata(clipboard.data.c_str());
    return true;
}

bool PresetsStore::checkclipboardtype(const char* type)
{
    if (holdsPlfo(type) && holdsPlfo(clipboard.type.c_str()))
        return true;
    return clipboard.type == type;
}

void PresetsStore::clearpresets()
{
    presets.clear();
}

void PresetsStore::scanforpresets()
{
    clearpresets();
    for (const std::string& directory : config.presetDirs) {
        if (directory.empty())
            continue;
        DIR* dir = opendir(directory.c_str());
        if (dir == nullptr)
            continue;
        while (const struct dirent* entry = readdir(dir)) {
            const std::string filename = entry->d_name;
            const size_t suffix = filename.find(presetSuffix);
            if (suffix == std::string::npos)
                continue;
            const std::string stem = filename.substr(0, suffix);
            const size_t dot = stem.rfind('.');
            if (dot == std::string::npos)
                continue;
            if (!isRegularFile(dir, entry->d_name))
                continue;
            presets.push_back(
                presetstruct{joinpath(directory, filename), stem.substr(0, dot), stem.substr(dot + 1)});
        }
        closedir(dir);
    }
    std::sort(presets.begin(), presets.end());
}

void PresetsStore::copypreset(XMLwrapper& xml, const char* type, std::string name)
{
    const std::string& directory = config.presetDirs[0];
    if (directory.empty())
        return;
    // The type's first letter only says what kind of record it is ("P").
    const char* typePart = type[0] != 0 ? type + 1 : type;
    // Type "Pfilter" with a name legalised to "Warm" gives "Warm.filter.mvp", which a scan splits
    // back into "Warm" and "filter".
    const std::string filename =
        joinpath(directory, legalizeFilename(std::move(name)) + "." + typePart + presetSuffix);
    xml.saveXMLfile(filename, config.presetCompression);
}

// The returned pointer refers into the list, so it holds only until presets next changes.
const std::string* PresetsStore::presetfile(unsigned int npreset) const
{
    // n = 0 wraps around and falls outside the list with every n too large.
    const unsigned int index = npreset - 1;
    if (index >= presets.size())
        return nullptr;
    const std::string& file = presets[index].file;
    return file.empty() ? nullptr : &file;
}

bool PresetsStore::pastepreset(XMLwrapper& xml, unsigned int npreset)
{
    const std::string* file = presetfile(npreset);
    return file != nullptr && xml.loadXMLfile(*file) >= 0;
}

void PresetsStore::deletepreset(unsigned int npreset)
{
    const std::string* file = presetfile(npreset);
    if (file != nullptr)
        std::remove(file->c_str());
}

// Taken by value because a caller may pass an entry's own file string, which erase would destroy
// or overwrite before the file is removed.
void PresetsStore::deletepreset(std::string file)
{
    for (auto entry = presets.begin(); entry != presets.end(); ++entry) {
        if (entry->file == file) {
            presets.erase(entry);
            std::remove(file.c_str());
            return;
        }
    }
}
