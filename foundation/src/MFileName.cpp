#include "foundation/MFileName.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kSeparator = '/';

// The characters the document format's names may hold. The extension set is the same one:
// the dot is allowed there too.
bool IsNameChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && std::strchr("&$%'-_@~!().?*", c) != nullptr;
}

std::string Part(std::string_view text) { return std::string(text.substr(0, MFileName::kMaxPart)); }

std::string Sanitised(std::string_view text) {
    std::string out = Part(text);
    for (char& c : out)
        if (!IsNameChar(c)) c = ' ';
    return out;
}

}  // namespace

MFileName::MFileName(std::string_view path, bool folderOnly) { ParsePath(path, folderOnly); }

void MFileName::ParsePath(std::string_view path, bool folderOnly) {
    m_drive.clear();
    m_folder.clear();
    m_name.clear();
    m_extension.clear();
    if (path.empty()) return;
    if (folderOnly || path == ".") {
        m_folder = Part(path);
        return;
    }

    size_t lastSeparator = path.rfind(kSeparator);
    size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
    size_t extensionStart = path.size();
    size_t dot = path.rfind('.');
    // "x.." has no extension: a dot after a dot is part of the name.
    if (dot != std::string_view::npos && dot >= nameStart && (dot == 0 || path[dot - 1] != '.'))
        extensionStart = dot;

    m_folder = Part(path.substr(0, nameStart));
    m_name = Part(path.substr(nameStart, extensionStart - nameStart));
    m_extension = Part(path.substr(extensionStart));
}

const std::string& MFileName::GetFullPath() {
    m_fullPath = m_drive;
    if (!m_folder.empty()) {
        // Only after a drive: on POSIX a separator in front of a relative folder would turn it
        // into a folder under the root, a different file.
        if (!m_drive.empty() && m_folder.front() != kSeparator) m_fullPath += kSeparator;
        m_fullPath += m_folder;
        if (!m_name.empty() && m_folder.back() != kSeparator) m_fullPath += kSeparator;
    }
    m_fullPath += m_name;
    if (!m_extension.empty()) {
        if (m_extension.front() != '.') m_fullPath += '.';
        m_fullPath += m_extension;
    }
    if (m_fullPath.size() > kMaxFullPath) m_fullPath.clear();
    return m_fullPath;
}

void MFileName::SetName(std::string_view text, size_t maxLength) {
    m_name = Sanitised(text.substr(0, maxLength));
}

void MFileName::SetExtension(std::string_view text, size_t maxLength) {
    text = text.substr(0, maxLength);
    // Nothing given means no extension, not a lone dot.
    if (text.empty()) {
        m_extension.clear();
        return;
    }
    std::string dotted;
    if (text.front() != '.') dotted += '.';
    dotted += text;
    m_extension = Sanitised(dotted);
}

bool MFileName::Exists() {
    const std::string& path = GetFullPath();
    if (path.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool MFileName::Delete() {
    const std::string& path = GetFullPath();
    if (!path.empty()) ::unlink(path.c_str());
    return true;
}
