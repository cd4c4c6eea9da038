/*
 * Keeps registry-like keys as folders and their values as lines of a text file in each folder.
 * Components splits a path at backslashes, FolderName maps each part to a folder, and Escape keeps
 * names and texts on one line. SetString first lets CreateKey make the folders, then reads the
 * values file, drops the old value and writes the file anew through WriteFileAtomically.
 */
#include "KeyStore.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "Files.h"

namespace shellext {
namespace fs = std::filesystem;
namespace {

constexpr char kValuesFile[] = "%key";
constexpr char kHeader[] = "trivault-key 1";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string Hex(uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return {'%', digits[byte >> 4], digits[byte & 15]};
}

// '%' is escaped so that no key can take the name of the values file: a part "%key" becomes
// "%25key". Escaping a leading dot turns ".stl" into "%2Estl" and also keeps ".." from climbing
// out of the root.
std::string FolderName(std::string_view key) {
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const uint8_t u = uint8_t(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '%' || (c == '.' && i == 0))
            out += Hex(u);
        else
            out += LowerAscii(c);
    }
    return out;
}

// Escaping '=' leaves the first '=' of a value line as the separator, and escaping '%' lets
// Unescape restore the text exactly.
std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        const uint8_t u = uint8_t(c);
        if (u < 0x20 || u == 0x7f || c == '%' || c == '=')
            out += Hex(u);
        else
            out += c;
    }
    return out;
}

// Value names are compared unescaped; a name that does not decode is simply not ours.
std::string Unescape(std::string_view text) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is kept as an ordinary character.
        if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
            digit(text[i + 2]) >= 0) {
            out += char(digit(text[i + 1]) << 4 | digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        // Empty parts are skipped, so doubled, leading or trailing backslashes make no keys.
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

Result KeyStore::CreateKey(std::string_view path) {
    if (m_root.empty()) return kFail;
    std::error_code ec;
    fs::create_directories(m_root, ec);
    if (ec) return ResultFromErrno(ec.value());
    fs::path at = m_root;
    for (const std::string& part : Components(path)) {
        at /= FolderName(part);
        // An existing folder is left untouched; only a newly made one gets a values file, with the
        // key's spelling.
        if (fs::is_directory(at, ec)) continue;
        if (!fs::create_directory(at, ec) && !fs::is_directory(at, ec))
            return ResultFromErrno(ec ? ec.value() : EACCES);
        const std::string text = std::string(kHeader) + "\nname " + Escape(part) + "\n";
        if (Result r = WriteFileAtomically(at / kValuesFile, text); r != kOk) return r;
    }
    return kOk;
}

Result KeyStore::SetString(std::string_view path, std::string_view name, std::string_view text) {
    if (Result r = CreateKey(path); r != kOk) return r;
    const std::vector<std::string> parts = Components(path);
    fs::path folder = m_root;
    for (const std::string& part : parts) folder /= FolderName(part);

    // A fallback for a folder without a name line; a line found in the file replaces it, so the
    // stored spelling of the key is kept. The root has no name.
    std::string nameLine = parts.empty() ? std::string() : "name " + Escape(parts.back());
    std::vector<std::string> kept;
    std::ifstream in(folder / kValuesFile, std::ios::binary);
    if (in) {
        std::string line;
        // A file that is not one of the store's is left alone rather than overwritten.
        if (!std::getline(in, line) || line != kHeader) return kFail;
        while (std::getline(in, line)) {
            if (line.rfind("name ", 0) == 0) {
                nameLine = line;
                continue;
            }
            // For "s ab=x" eq is 4 and the name is the 2 characters from position 2; for "s =x" eq
            // is 2 and the name is empty, the default value.
            const size_t eq = line.find('=');
            if (line.size() >= 2 && line[1] == ' ' && eq != std::string::npos &&
                EqualNoCase(Unescape(std::string_view(line).substr(2, eq - 2)), name))
                continue;  // the value being replaced, whatever its kind was
            kept.push_back(line);
        }
    }
    std::string out = std::string(kHeader) + "\n";
    if (!nameLine.empty()) out += nameLine + "\n";
    for (const std::string& line : kept) out += line + "\n";
    out += "s " + Escape(name) + "=" + Escape(text) + "\n";
    return WriteFileAtomically(folder / kValuesFile, out);
}

Result KeyStore::DeleteTree(std::string_view path) {
    const std::vector<std::string> parts = Components(path);
    // A path without components would stand for the root itself, and remove_all would delete the
    // entire store.
    if (m_root.empty() || parts.empty()) return kInvalidArgument;
    fs::path folder = m_root;
    for (const std::string& part : parts) folder /= FolderName(part);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ec ? ResultFromErrno(ec.value()) : kOk;
}

}  // namespace shellext
