/*
 * Reads and writes whole files for tests, in binary mode so that no byte is translated.
 */
#include "testsupport/TestFiles.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a write error that shows up only now still reaches the
    // returned state.
    out.close();
    return bool(out);
}

bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    return WriteFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace testsupport
