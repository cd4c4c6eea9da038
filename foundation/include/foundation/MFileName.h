#pragma once

#include <string>
#include <string_view>

// A path held as four parts: drive, folder, name and extension. On this platform "/" is the
// only separator and there is no drive, so the drive part stays empty for every POSIX path;
// otherwise the folder keeps its leading and trailing separators as written and the
// extension its dot.
class MFileName {
public:
    static constexpr size_t kMaxFullPath = 4095;  // PATH_MAX less the terminator
    static constexpr size_t kMaxPart = 65535;

    MFileName() = default;
    explicit MFileName(std::string_view path, bool folderOnly = false);

    // Splits `path` into the four parts; an empty path leaves all four empty. With folderOnly
    // the name and extension are folded into the folder.
    void ParsePath(std::string_view path, bool folderOnly = false);

    // Joins the parts: drive, folder (with a separator added after it when a name follows and
    // it does not end in one), name, and the extension (a "." added when it lacks one).
    // Returns an empty string when the joined text would exceed kMaxFullPath.
    const std::string& GetFullPath();

    void SetDrive(std::string_view text) { m_drive = text; }
    void SetFolder(std::string_view text) { m_folder = text; }
    // Keeps at most maxLength characters; characters outside the allowed name set become spaces.
    void SetName(std::string_view text, size_t maxLength = kMaxPart);
    // Prefixes "." when missing; characters outside the allowed extension set become spaces.
    void SetExtension(std::string_view text, size_t maxLength = kMaxPart);

    const std::string& Drive() const { return m_drive; }
    const std::string& Folder() const { return m_folder; }
    const std::string& Name() const { return m_name; }
    const std::string& Extension() const { return m_extension; }

    // True when the file can be opened for reading.
    bool Exists();
    // Removes the file; always true, as the callers only tidy up with it.
    bool Delete();

private:
    std::string m_drive;
    std::string m_folder;
    std::string m_name;
    std::string m_extension;
    std::string m_fullPath;
};
