#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <system_error>

namespace fs = std::filesystem;

namespace testsupport {

TempFolder::TempFolder(std::string_view tag) {
    std::string pattern = ::testing::TempDir() + "trivault-" + std::string(tag) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
        return;
    }
    m_path = pattern;
}

TempFolder::~TempFolder() {
    if (m_path.empty()) return;
    // A test may have taken write permission away to provoke a failure; it is given back so
    // that the folder can go.
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

}  // namespace testsupport
