/*
 * Tells tests where the STL corpus lies and, without throwing, whether that folder exists.
 */
#include "testsupport/Corpus.h"

namespace testsupport {

const std::filesystem::path& CorpusDir() {
    static const std::filesystem::path dir = M_CORPUS_DIR;
    return dir;
}

bool HaveCorpus() {
    std::error_code ec;
    return std::filesystem::is_directory(CorpusDir(), ec);
}

}  // namespace testsupport
