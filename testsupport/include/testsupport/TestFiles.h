#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The whole file as bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
// The whole file as text (the bytes as they are); empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// Replaces the file with exactly these bytes. False when it cannot be written in full.
bool WriteFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
bool WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace testsupport
