/*
 * Keeps settings as name=value lines in one section of a text file. A read parses the file again
 * through Load and picks one entry. A write goes through Put, which holds the writer lock while it
 * loads, changes one entry and has Store rewrite the file. ValueText and ParseEntry are the two
 * halves of the value format and must change together, as must Escape and Unescape.
 * MoveOldSettings fills a file that does not exist yet from a registry key and then deletes that
 * key.
 */
#include "app/SettingsFile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/RegistryKey.h"
#include "app_text.h"
#include "foundation/MFileLock.h"
#include "foundation/MFileReplace.h"

namespace fs = std::filesystem;

namespace {

using app::detail::EqualNoCase;

constexpr char kHeader[] =
    "# Trivault's settings, kept by the program: it rewrites this file when a setting changes.\n";
// Marks a binary value. Text that starts with '@' is written with a second one, so the two cannot
// be mixed up.
constexpr std::string_view kBinaryOpen = "@Binary(";

// Values taken from another section are written back as they were read.
struct Line {
    std::string section;
    std::string text;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendHex(std::string& out, uint8_t byte) {
    static const char digits[] = "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// The escapes of a value or a name; `name` also escapes what would start another kind of line
// or end the name.
std::string Escape(std::string_view text, bool name) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const uint8_t u = uint8_t(c);
        // Only as the first character would these make Load take the line for a header or a
        // comment: the name #a is written as \x23a.
        const bool lineStart = name && i == 0 && (c == '[' || c == '#' || c == ';');
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // Load strips a bare one from the end of a line, so it has to be escaped to survive.
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f || (name && c == '=') || lineStart) {
            // An '=' in a name becomes \x3d, as ParseEntry ends the name at the first '='; in a
            // value it stays as it is.
            out += "\\x";
            AppendHex(out, u);
        } else {
            out += c;
        }
    }
    return out;
}

// Strict: an unknown escape, a lone backslash at the end or a bad hex digit gives nothing, and
// ParseEntry then rejects the whole line.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (i + 2 >= text.size()) return std::nullopt;
                const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out += char(hi << 4 | lo);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The bytes 01 ff become @Binary(01ff), and the text @home becomes @@home.
std::string ValueText(const SettingsFile::Entry& e) {
    if (e.binary) {
        std::string out(kBinaryOpen);
        for (char c : e.data) AppendHex(out, uint8_t(c));
        return out + ")";
    }
    const std::string text = Escape(e.data, false);
    return !text.empty() && text[0] == '@' ? "@" + text : text;
}

// Gives nothing for a line without '=', with an empty name or with a value that cannot be decoded;
// Load skips such a line.
std::optional<SettingsFile::Entry> ParseEntry(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::optional<std::string> name = Unescape(line.substr(0, eq));
    if (!name) return std::nullopt;
    SettingsFile::Entry e{std::move(*name), false, {}};
    std::string_view value = line.substr(eq + 1);
    // The extra 1 is the closing bracket, so @Binary() is accepted as an empty binary value.
    if (value.size() >= kBinaryOpen.size() + 1 &&
        value.substr(0, kBinaryOpen.size()) == kBinaryOpen && value.back() == ')') {
        const std::string_view hex =
            value.substr(kBinaryOpen.size(), value.size() - kBinaryOpen.size() - 1);
        if (hex.size() % 2) return std::nullopt;
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            e.data += char(hi << 4 | lo);
        }
        e.binary = true;
        return e;
    }
    // @@home loses one '@' here and reads as @home.
    if (value.substr(0, 2) == "@@")
        value.remove_prefix(1);
    else if (!value.empty() && value[0] == '@')
        return std::nullopt;  // a form of value this program does not write
    std::optional<std::string> text = Unescape(value);
    if (!text) return std::nullopt;
    e.data = std::move(*text);
    return e;
}

}  // namespace

struct SettingsFile::Contents {
    std::vector<Entry> entries;  // of kSection, in the file's order
    std::vector<Line> others;    // the lines of other sections
};

SettingsFile::SettingsFile(fs::path file) : m_file(std::move(file)) {}

// Empty if neither variable gives a folder; Find then reports nothing and Put does nothing. A
// relative XDG_CONFIG_HOME is passed over.
fs::path SettingsFile::DefaultPath() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        return {};
    return base / "trivault" / "trivault.conf";
}

// A file that cannot be opened gives empty contents, as on a first run. Blank lines and comments
// are not kept.
SettingsFile::Contents SettingsFile::Load() const {
    Contents contents;
    std::ifstream in(m_file, std::ios::binary);
    std::string line, section;
    while (std::getline(in, line)) {
        // Lets a file with CRLF line ends be read.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close != std::string::npos) section = line.substr(1, close - 1);
            // The header of kSection is not kept, since Store writes it itself.
            if (section != kSection) contents.others.push_back({section, line});
            continue;
        }
        if (section != kSection) {
            contents.others.push_back({section, line});
            continue;
        }
        std::optional<Entry> e = ParseEntry(line);
        if (!e) continue;
        // The first of two entries of one name is the one read; the second is not kept.
        bool seen = false;
        for (const Entry& other : contents.entries) seen = seen || EqualNoCase(other.name, e->name);
        if (!seen) contents.entries.push_back(std::move(*e));
    }
    return contents;
}

// Writes the program's own entries first, then the other lines in the order they were read. Both
// callers hold the writer lock.
bool SettingsFile::Store(const Contents& contents) const {
    std::string text = kHeader;
    text += "\n[";
    text += kSection;
    text += "]\n";
    for (const Entry& e : contents.entries)
        text += Escape(e.name, true) + "=" + ValueText(e) + "\n";
    for (const Line& line : contents.others) {
        text += line.text;
        text += '\n';
    }
    std::error_code ec;
    fs::create_directories(m_file.parent_path(), ec);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return ReplaceFile(m_file.string(), {std::span<const uint8_t>(bytes, text.size())}).ok();
}

std::optional<SettingsFile::Entry> SettingsFile::Find(std::string_view name) const {
    if (m_file.empty()) return std::nullopt;
    // The range binds to a member of the temporary Contents, which keeps the whole object alive
    // through the loop, so the entry may be moved out of it.
    for (Entry& e : Load().entries)
        if (EqualNoCase(e.name, name)) return std::move(e);
    return std::nullopt;
}

// Gives up silently without a path or a lock. Names match without regard to case, and an existing
// entry keeps its place and spelling.
void SettingsFile::Put(Entry entry) {
    if (m_file.empty()) return;
    std::error_code ec;
    fs::create_directories(m_file.parent_path(), ec);
    // Read and written under the writer lock: two programs changing two settings at once both
    // keep theirs.
    MFileLock lock;
    if (!lock.Acquire(m_file.string()).ok()) return;
    Contents contents = Load();
    bool replaced = false;
    for (Entry& e : contents.entries) {
        if (!EqualNoCase(e.name, entry.name)) continue;
        // The kind is compared too, since a text and a binary value can hold the same bytes.
        if (e.binary == entry.binary && e.data == entry.data) return;  // nothing changes
        e.binary = entry.binary;
        e.data = std::move(entry.data);
        replaced = true;
        break;
    }
    if (!replaced) contents.entries.push_back(std::move(entry));
    (void)Store(contents);  // a setting that cannot be written is not kept
}

std::string SettingsFile::GetString(std::string_view name, std::string_view fallback) {
    const std::optional<Entry> e = Find(name);
    return e && !e->binary ? e->data : std::string(fallback);
}

void SettingsFile::SetString(std::string_view name, std::string_view value) {
    Put({std::string(name), false, std::string(value)});
}

// A binary entry or a text that does not parse gives the fallback, just as a missing name does.
int32_t SettingsFile::GetNumber(std::string_view name, int32_t fallback) {
    const std::optional<Entry> e = Find(name);
    if (!e || e->binary) return fallback;
    return ParseSettingsNumber(e->data).value_or(fallback);
}

void SettingsFile::SetNumber(std::string_view name, int32_t value) {
    SetString(name, std::to_string(value));
}

// The size must match exactly; a shorter or longer value counts as missing.
std::optional<std::vector<uint8_t>> SettingsFile::GetBinary(std::string_view name, size_t size) {
    const std::optional<Entry> e = Find(name);
    if (!e || !e->binary || e->data.size() != size) return std::nullopt;
    return std::vector<uint8_t>(e->data.begin(), e->data.end());
}

void SettingsFile::SetBinary(std::string_view name, const std::vector<uint8_t>& bytes) {
    Put({std::string(name), true, std::string(bytes.begin(), bytes.end())});
}

// Returns the number of values moved, or 0 if the file already exists or the move failed. The new
// file is stored before a key is deleted, so a failure up to that point leaves the old settings
// whole.
int SettingsFile::MoveOldSettings(const fs::path& keyStore, std::string_view keyPath) {
    std::error_code ec;
    if (m_file.empty() || keyStore.empty() || fs::exists(m_file, ec)) return 0;
    RegistryKey old(RegistryKey::Root::kLocalMachine, keyPath, keyStore);
    std::vector<RegistryKey::NamedValue> values;
    if (!old.EnumValues(values)) return 0;
    Contents contents;
    // RegistryKey::SetNumber stores numbers as kind 's', so they come over as text, which
    // GetNumber parses.
    for (RegistryKey::NamedValue& v : values)
        if (v.kind == 's' || v.kind == 'b')
            contents.entries.push_back({std::move(v.name), v.kind == 'b', std::move(v.data)});
    MFileLock lock;
    fs::create_directories(m_file.parent_path(), ec);
    if (!lock.Acquire(m_file.string()).ok() || !Store(contents)) return 0;
    // Moved: the old key goes, and with it the keys above it that held nothing else.
    std::string path(keyPath);
    // From software\a\b the loop goes on to software\a and then software. The first key goes with
    // whatever lies under it; a key above goes only if it has neither subkeys nor values, and the
    // first one still in use ends the loop.
    while (!path.empty()) {
        RegistryKey key(RegistryKey::Root::kLocalMachine, path, keyStore);
        std::vector<std::string> subkeys;
        std::vector<RegistryKey::NamedValue> rest;
        const bool empty = path == keyPath || (key.EnumSubkeys(subkeys) && subkeys.empty() &&
                                               key.EnumValues(rest) && rest.empty());
        if (!empty || !key.DeleteKeyTree("")) break;
        const size_t cut = path.rfind('\\');
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    return int(contents.entries.size());
}

// An empty part is left out together with its backslash, except the company, which has a default.
std::string SettingsKeyPath(std::string_view company, std::string_view application,
                            std::string_view version, std::string_view subkey) {
    std::string path = "software";
    for (std::string_view part :
         {company.empty() ? std::string_view("Kestrova") : company, application, version, subkey}) {
        if (part.empty()) continue;
        path += '\\';
        path += part;
    }
    return path;
}
