#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Settings;

// The archives opened last, most recent first, for the File menu: at most kMax, each once
// (paths compare as they are: the file system keeps case), kept in the settings as the strings
// "RecentFile1" (the most recent) to "RecentFile8".
class CRecentFiles {
public:
    static constexpr size_t kMax = 8;

    // `settings` may be null: then the list is empty and nothing is kept.
    explicit CRecentFiles(Settings* settings) : m_settings(settings) {}

    std::vector<std::string> List() const;
    // Puts `path` first (moving it up when it is there already); the oldest drops off.
    void Add(const std::string& path);
    void Remove(const std::string& path);
    void Clear();

private:
    void Store(const std::vector<std::string>& paths);

    Settings* m_settings;
};
