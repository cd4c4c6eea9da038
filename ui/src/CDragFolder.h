#pragma once

#include <memory>
#include <string>

// A folder of its own for the files of one drag out of the parts list: "~kes-drag-XXXXXX" in
// the private temporary folder, locked (flock) while it lives and removed with its files when
// it goes. What a program that died left is removed by the next start of one
// (RemoveStalePrivateTempFiles), as it is unlocked then.
class CDragFolder {
public:
    // Null when no such folder can be made.
    static std::unique_ptr<CDragFolder> Make();
    ~CDragFolder();
    CDragFolder(const CDragFolder&) = delete;
    CDragFolder& operator=(const CDragFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    CDragFolder(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}

    std::string m_path;
    int m_fd;
};
