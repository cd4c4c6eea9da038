#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace testsupport {

// The shared corpus of STL files and their expected streams, chosen when the build is
// configured (M_CORPUS_DIR). It may be absent: tests that need it skip.
const std::filesystem::path& CorpusDir();
bool HaveCorpus();

}  // namespace testsupport

// Skips the running test when the corpus folder is not there. Use in a test body.
#define M_SKIP_WITHOUT_CORPUS()      \
    if (::testsupport::HaveCorpus()) \
        ;                            \
    else                             \
        GTEST_SKIP() << "no corpus at " << ::testsupport::CorpusDir().string()
