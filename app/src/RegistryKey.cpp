/*
 * Keeps a tree of keys and values on disk: a key is a folder below the store folder, and its
 * values are lines of one text file in that folder. Reads and writes start with Ensure, which
 * looks for the folder anew, or makes it, and sets m_result. Load then reads the whole file into a
 * list; a change is made in that list and Store writes it back whole. Values are not cached
 * between calls. Callers read m_result to tell a stored value from a fallback.
 */
#include "app/RegistryKey.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app_text.h"
#include "platform/Settings.h"

namespace fs = std::filesystem;

// One line of a values file, decoded. On disk it is the kind, a space, the escaped name, '=' and
// the payload: a string "rate" holding "5%" is the line "s rate=5%25".
struct RegistryKey::Value {
    char kind;  // 's' string, 'd' number, 'b' binary
    std::string name;
    std::string data;  // the text, the decimal number or the raw bytes
};

namespace {

// Cannot clash with a subkey's folder: RegistryFolderName writes '%' as %25, so a key called %key
// gets the folder %25key.
constexpr char kValuesFile[] = "%key";
constexpr char kHeader[] = "trivault-key 1";

using app::detail::EqualNoCase;

bool LessNoCase(const std::string& a, const std::string& b) { return AsciiCompareNoCase(a, b) < 0; }

std::string Hex(uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return {'%', digits[byte >> 4], digits[byte & 15]};
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Control characters are escaped because a value must stay on one line, '%' because it starts an
// escape, and '=' because Load ends the name at the first one. Bytes from 0x80 up pass unchanged.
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

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: for "%41" the index 0 + 2 is below the size 3, while "%4"
        // fails here.
        if (i + 2 >= text.size()) return false;
        const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi << 4 | lo);
        i += 2;
    }
    return true;
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& p : parts) {
        if (!path.empty()) path += '\\';
        path += p;
    }
    return path;
}

// Null for kNone; Ensure turns that root away before KeyFolder would append the null pointer to a
// path.
const char* RootFolder(RegistryKey::Root root) {
    switch (root) {
        case RegistryKey::Root::kLocalMachine:
            return "HKLM";
        case RegistryKey::Root::kClassesRoot:
            return "HKCR";
        case RegistryKey::Root::kNone:
            break;
    }
    return nullptr;
}

int32_t ErrnoResult(int error) {
    if (error == ENOENT || error == ENOTDIR) return RegistryKey::kErrorFileNotFound;
    if (error == EACCES || error == EPERM || error == EROFS) return RegistryKey::kErrorAccessDenied;
    return RegistryKey::kErrorWriteFault;
}

// Written completely and flushed to the disk before it takes the place of the old file, so a
// crash leaves either the old values or the new ones.
bool WriteFileAtomically(const fs::path& target, const std::string& bytes, int32_t& result) {
    // The temporary file lies in the target's own folder, since rename cannot cross file systems.
    // The process id keeps two processes from writing to the same one.
    fs::path temp = target;
    temp += ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        result = ErrnoResult(errno);
        return false;
    }
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from done; an interrupted call is
    // repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    // close may change errno, so the cause of a failed write or fsync is kept first.
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
        result = written ? ErrnoResult(errno) : ErrnoResult(error);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Keys that differ only in ASCII case share a folder; the spelling itself is kept in the values
// file. Escaping '/' keeps a part to one folder, and escaping a leading dot keeps a part from
// meaning the current or the parent folder: ".." becomes "%2E.".
std::string RegistryFolderName(std::string_view keyName) {
    std::string out;
    for (size_t i = 0; i < keyName.size(); ++i) {
        const char c = keyName[i];
        const uint8_t u = uint8_t(c);
        if (u < 0x20 || u == 0x7f || c == '/' || c == '%' || (c == '.' && i == 0))
            out += Hex(u);
        else
            out += AsciiLower(c);
    }
    return out;
}

RegistryKey::RegistryKey(Root root, std::string_view path)
    : RegistryKey(root, path, DefaultStoreFolder()) {}

RegistryKey::RegistryKey(Root root, std::string_view path, fs::path storeFolder)
    : m_store(std::move(storeFolder)), m_path(JoinPath(SplitPath(path))), m_root(root) {}

// An empty path means that no base folder is known; Ensure then fails with kResultNoKey.
fs::path RegistryKey::DefaultStoreFolder() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".config";
    } else {
        return {};
    }
    return base / "trivault" / "registry";
}

fs::path RegistryKey::KeyFolder() const {
    fs::path folder = m_store / RootFolder(m_root);
    for (const std::string& part : SplitPath(m_path)) folder /= RegistryFolderName(part);
    return folder;
}

// The root and the path stay set even if Ensure fails, so a later Write can still create the key.
bool RegistryKey::Open(Root root, std::string_view path, bool create) {
    Close();
    m_root = root;
    m_path = JoinPath(SplitPath(path));
    return Ensure(create);
}

void RegistryKey::Close() {
    m_open = false;
    m_result = kResultNoKey;
}

// Runs at the start of each access, as another process may have made or deleted the folder since.
// Without create, a missing folder gives kErrorFileNotFound.
bool RegistryKey::Ensure(bool create) {
    m_result = kResultNoKey;
    if (m_root == Root::kNone || m_store.empty()) return false;
    const fs::path folder = KeyFolder();
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        m_open = true;
        m_result = kResultOk;
        return true;
    }
    m_open = false;
    if (!create) {
        m_result = kErrorFileNotFound;
        return false;
    }
    // Each key on the way gets its values file, so that its own spelling is kept for
    // EnumSubkeys.
    fs::path at = m_store / RootFolder(m_root);
    fs::create_directories(at, ec);
    for (const std::string& part : SplitPath(m_path)) {
        at /= RegistryFolderName(part);
        if (fs::is_directory(at, ec)) continue;
        // create_directory also returns false if another process made the folder after the test
        // above; that is no error, hence the second look.
        if (!fs::create_directory(at, ec) && !fs::is_directory(at)) {
            m_result = ErrnoResult(ec.value());
            return false;
        }
        std::string text = std::string(kHeader) + "\nname " + Escape(part) + "\n";
        if (!WriteFileAtomically(at / kValuesFile, text, m_result)) return false;
    }
    if (!fs::is_directory(folder, ec)) {
        m_result = ErrnoResult(ec ? ec.value() : EACCES);
        return false;
    }
    m_open = true;
    m_result = kResultOk;
    return true;
}

// Fills values in the file's order. A line that cannot be decoded is skipped; only a wrong first
// line makes the call fail. On success m_result stays as Ensure set it.
bool RegistryKey::Load(std::vector<Value>& values, std::string* displayName) {
    values.clear();
    std::ifstream in(KeyFolder() / kValuesFile, std::ios::binary);
    if (!in) return true;  // a key folder without a values file is an empty key
    std::string line;
    if (!std::getline(in, line) || line != kHeader) {
        m_result = kErrorFileNotFound;  // not a file of ours: nothing in it is trusted
        return false;
    }
    while (std::getline(in, line)) {
        if (line.rfind("name ", 0) == 0) {
            if (displayName) Unescape(std::string_view(line).substr(5), *displayName);
            continue;
        }
        if (line.size() < 2 || line[1] != ' ') continue;
        // Names have their '=' escaped, so the first one ends the name. In "s rate=5%25" it is at
        // 6: the name is characters 2 to 5 and the payload starts at 7. An empty name puts it at
        // 2.
        const size_t eq = line.find('=', 2);
        if (eq == std::string::npos) continue;
        Value v{line[0], {}, {}};
        if (!Unescape(std::string_view(line).substr(2, eq - 2), v.name)) continue;
        const std::string_view payload = std::string_view(line).substr(eq + 1);
        if (v.kind == 'b') {
            if (payload.size() % 2) continue;
            bool good = true;
            for (size_t i = 0; i < payload.size() && good; i += 2) {
                const int hi = HexDigit(payload[i]), lo = HexDigit(payload[i + 1]);
                good = hi >= 0 && lo >= 0;
                v.data += char(hi << 4 | lo);
            }
            if (!good) continue;
        } else if (v.kind == 's' || v.kind == 'd') {
            if (!Unescape(payload, v.data)) continue;
        } else {
            continue;
        }
        values.push_back(std::move(v));
    }
    return true;
}

// Replaces the whole file, so values must be the complete list from Load, and m_displayName must
// come from that same Load or the key's spelling is lost. The name line goes before the values
// because EnumSubkeys looks for it only on the second line.
bool RegistryKey::Store(const std::vector<Value>& values) {
    std::string text = std::string(kHeader) + "\n";
    if (!m_displayName.empty()) text += "name " + Escape(m_displayName) + "\n";
    for (const Value& v : values) {
        text += v.kind;
        text += ' ' + Escape(v.name) + '=';
        if (v.kind == 'b') {
            static const char digits[] = "0123456789ABCDEF";
            for (char c : v.data) {
                text += digits[uint8_t(c) >> 4];
                text += digits[uint8_t(c) & 15];
            }
        } else {
            text += Escape(v.data);
        }
        text += '\n';
    }
    if (!WriteFileAtomically(KeyFolder() / kValuesFile, text, m_result)) return false;
    m_result = kResultOk;
    return true;
}

// Creates the key if needed, then reads, changes and rewrites its file. If Load refuses the file,
// the call ends there and the file is not overwritten. A replaced value keeps its place and its
// first spelling.
bool RegistryKey::Write(std::string_view name, char kind, std::string data) {
    if (!Ensure(true)) return false;
    std::vector<Value> values;
    m_displayName.clear();
    if (!Load(values, &m_displayName)) return false;
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const Value& v) { return EqualNoCase(v.name, name); });
    if (it == values.end())
        values.push_back(Value{kind, std::string(name), std::move(data)});
    else
        *it = Value{kind, it->name, std::move(data)};
    return Store(values);
}

// Each failure returns the fallback, so only m_result tells it from a stored text:
// kErrorFileNotFound for a missing name, kResultWrongType for another kind.
std::string RegistryKey::GetString(std::string_view name, std::string_view fallback) {
    if (!Ensure(false)) return std::string(fallback);
    std::vector<Value> values;
    if (!Load(values, nullptr)) return std::string(fallback);
    for (const Value& v : values) {
        if (!EqualNoCase(v.name, name)) continue;
        if (v.kind != 's') {
            m_result = kResultWrongType;
            return std::string(fallback);
        }
        return v.data;
    }
    m_result = kErrorFileNotFound;
    return std::string(fallback);
}

bool RegistryKey::SetString(std::string_view name, std::string_view text, bool remove) {
    if (remove) return DeleteValue(name);
    return Write(name, 's', std::string(text));
}

// An empty text deletes the value. A text that matches the stored one without regard to case is
// not written.
bool RegistryKey::SetStringIfChanged(std::string_view name, std::string_view text) {
    if (text.empty()) return DeleteValue(name);
    const std::string stored = GetString(name, "");
    if (m_result == kResultOk && EqualNoCase(stored, text)) return true;
    return SetString(name, text);
}

// SetNumber stores numbers as text, so GetString does the reading and its result is checked before
// parsing. Text that does not parse gives kResultWrongType, as does a value of another kind, 'd'
// included.
int32_t RegistryKey::GetNumber(std::string_view name, int32_t fallback) {
    const std::string text = GetString(name, "");
    if (m_result != kResultOk) return fallback;
    const std::optional<int32_t> number = ParseSettingsNumber(text);
    if (!number) {
        m_result = kResultWrongType;
        return fallback;
    }
    return *number;
}

bool RegistryKey::SetNumber(std::string_view name, int32_t value, bool remove) {
    if (remove) return DeleteValue(name);
    return Write(name, 's', std::to_string(value));
}

// Unsigned decimal, so 0xFFFFFFFF is stored as 4294967295 and not as -1.
bool RegistryKey::SetDword(std::string_view name, uint32_t value) {
    return Write(name, 'd', std::to_string(value));
}

// The stored size must equal the size asked for, so buffer is either filled completely or left
// untouched. A missing name, another kind and a wrong size all give kResultWrongBinary.
bool RegistryKey::GetBinary(std::string_view name, void* buffer, size_t size) {
    if (!Ensure(false)) return false;
    std::vector<Value> values;
    if (!Load(values, nullptr)) return false;
    for (const Value& v : values) {
        if (!EqualNoCase(v.name, name)) continue;
        if (v.kind != 'b' || v.data.size() != size) {
            m_result = kResultWrongBinary;
            return false;
        }
        std::memset(buffer, 0, size);
        std::memcpy(buffer, v.data.data(), size);
        return true;
    }
    m_result = kResultWrongBinary;
    return false;
}

bool RegistryKey::SetBinary(std::string_view name, const void* buffer, size_t size, bool remove) {
    if (remove) return DeleteValue(name);
    return Write(name, 'b', std::string(static_cast<const char*>(buffer), size));
}

// A missing name counts as success and leaves the values file unwritten. Ensure(true) creates a
// missing key, so that is no failure either.
bool RegistryKey::DeleteValue(std::string_view name) {
    if (!Ensure(true)) return false;
    std::vector<Value> values;
    m_displayName.clear();
    if (!Load(values, &m_displayName)) return false;
    const auto end = std::remove_if(values.begin(), values.end(),
                                    [&](const Value& v) { return EqualNoCase(v.name, name); });
    if (end == values.end()) return true;
    values.erase(end, values.end());
    return Store(values);
}

// name is relative to this key and may have several parts. An empty one is refused, because it
// would mean this key itself.
bool RegistryKey::DeleteKey(std::string_view name) {
    if (!Ensure(false)) return false;
    const std::vector<std::string> parts = SplitPath(name);
    if (parts.empty()) {
        m_result = kErrorAccessDenied;
        return false;
    }
    fs::path folder = KeyFolder();
    for (const std::string& part : parts) folder /= RegistryFolderName(part);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        m_result = kErrorFileNotFound;
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_directory()) {
            m_result = kErrorAccessDenied;  // as the registry: a key with children stays
            return false;
        }
    }
    // Only the values file is deleted along with the folder; if some other file lies there, the
    // second remove fails and the folder stays.
    fs::remove(folder / kValuesFile, ec);
    if (!fs::remove(folder, ec)) {
        m_result = ErrnoResult(ec ? ec.value() : ENOTEMPTY);
        return false;
    }
    m_result = kResultOk;
    return true;
}

// Children go first, since DeleteKey refuses a key that has any. name is relative to this key, and
// an empty one means this key. After a failure, the children already deleted stay deleted.
bool RegistryKey::DeleteKeyTree(std::string_view name) {
    std::vector<std::string> full = SplitPath(m_path);
    const std::vector<std::string> sub = SplitPath(name);
    full.insert(full.end(), sub.begin(), sub.end());
    // These names are kept only directly below the root; CLSID\x has two parts and passes.
    if (full.size() == 1) {
        for (const char* protectedKey : {"CLSID", "AppID", "TypeLib", "Interface"}) {
            if (EqualNoCase(full[0], protectedKey)) {
                m_result = kErrorAccessDenied;
                return false;
            }
        }
    }
    if (full.empty()) {
        m_result = kErrorAccessDenied;  // the root itself is never deleted
        return false;
    }
    RegistryKey key(m_root, JoinPath(full), m_store);
    std::vector<std::string> children;
    if (!key.EnumSubkeys(children)) {
        m_result = key.Result();
        return false;
    }
    for (const std::string& child : children) {
        if (!key.DeleteKeyTree(child)) {
            m_result = key.Result();
            return false;
        }
    }
    // DeleteKey works on a child, so the last step runs from the parent: for a\b\c, the key a\b is
    // asked to delete c. full is not empty here, so end() - 1 is valid.
    RegistryKey parent(m_root, JoinPath({full.begin(), full.end() - 1}), m_store);
    const bool ok = parent.DeleteKey(full.back());
    m_result = parent.Result();
    return ok;
}

// Lists direct subkeys only, sorted without regard to case because a directory is read in no fixed
// order.
bool RegistryKey::EnumSubkeys(std::vector<std::string>& names) {
    names.clear();
    if (!Ensure(false)) return false;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(KeyFolder(), ec)) {
        if (!entry.is_directory()) continue;
        std::string shown;
        std::ifstream in(entry.path() / kValuesFile, std::ios::binary);
        std::string line;
        if (std::getline(in, line) && line == kHeader && std::getline(in, line) &&
            line.rfind("name ", 0) == 0)
            Unescape(std::string_view(line).substr(5), shown);
        // A folder made by hand (no values file) shows as its own name, decoded.
        if (shown.empty()) Unescape(entry.path().filename().string(), shown);
        names.push_back(shown);
    }
    if (ec) {
        m_result = ErrnoResult(ec.value());
        return false;
    }
    std::sort(names.begin(), names.end(), LessNoCase);
    m_result = kResultOk;
    return true;
}

bool RegistryKey::EnumValues(std::vector<NamedValue>& values) {
    values.clear();
    if (!Ensure(false)) return false;
    std::vector<Value> stored;
    if (!Load(stored, nullptr)) return false;
    for (Value& v : stored) values.push_back({v.kind, std::move(v.name), std::move(v.data)});
    m_result = kResultOk;
    return true;
}
