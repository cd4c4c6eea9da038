#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A new folder of its own (mode 0700, under GoogleTest's temporary folder), removed with
// everything inside when this goes: tests of one binary run side by side as processes, so
// each writes only below its own folder. When it cannot be made the test fails and Path() is
// empty.
class TempFolder {
public:
    // `tag` goes into the folder's name, so that a folder left by a killed test can be traced.
    explicit TempFolder(std::string_view tag = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // The path of `leaf` inside the folder, as text.
    std::string PathOf(std::string_view leaf) const { return (m_path / leaf).string(); }

private:
    std::filesystem::path m_path;
};

}  // namespace testsupport
