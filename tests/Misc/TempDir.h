#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

//! A fresh directory under the system's temporary directory, removed with
//! everything in it when the test is done.
class TempDir
{
public:
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "morv-test-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory");
        path = templ;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    //! The path of a name in the directory.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

//! The whole content of a file, byte for byte; empty when it does not open.
inline std::string readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& file, const std::string& content)
{
    std::ofstream out(file, std::ios::binary);
    out << content;
}
