#pragma once

#include <array>
#include <string>

//! What the preset store reads of the caller's settings. The caller owns it
//! and fills it; the store reads it afresh at every call.
struct Config
{
    static constexpr int presetDirCount = 100;

    //! Directories searched for preset files; an empty text is no directory.
    //! New presets are saved into slot 0.
    std::array<std::string, presetDirCount> presetDirs;

    //! Compression for saved presets: 0 plain text, otherwise the gzip level
    //! (limited to 1..9 when saving).
    int presetCompression = 0;
};
