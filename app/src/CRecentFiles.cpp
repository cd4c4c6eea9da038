/*
 * Keeps a list of paths in the settings, newest first. Add and Remove read the stored list back,
 * edit it and rewrite all kMax slots through Store. Without settings, List gives an empty list and
 * Store does nothing.
 */
#include "app/CRecentFiles.h"

#include <algorithm>

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace {

std::string ValueName(size_t i) { return settings_key::kRecentFilePrefix + std::to_string(i + 1); }

}  // namespace

std::vector<std::string> CRecentFiles::List() const {
    std::vector<std::string> paths;
    if (!m_settings) return paths;
    for (size_t i = 0; i < kMax; ++i) {
        std::string path = m_settings->GetString(ValueName(i), "");
        // Written by hand or by another copy of the program: holes and repeats are skipped.
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(std::move(path));
    }
    return paths;
}

void CRecentFiles::Add(const std::string& path) {
    if (path.empty()) return;
    std::vector<std::string> paths = List();
    // Taking the path out first moves a known one to the front instead of listing it twice: adding
    // B to A, B, C gives B, A, C.
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    paths.insert(paths.begin(), path);
    if (paths.size() > kMax) paths.resize(kMax);
    Store(paths);
}

void CRecentFiles::Remove(const std::string& path) {
    std::vector<std::string> paths = List();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    Store(paths);
}

void CRecentFiles::Clear() { Store({}); }

void CRecentFiles::Store(const std::vector<std::string>& paths) {
    if (!m_settings) return;
    // Slots past the end are written empty, or entries of a longer old list would come back in
    // List.
    for (size_t i = 0; i < kMax; ++i)
        m_settings->SetString(ValueName(i), i < paths.size() ? paths[i] : "");
}
