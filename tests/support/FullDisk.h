#pragma once

#include <string>

namespace tests {

// A full disk under a folder: a tiny tmpfs mounted there and filled but for `freeBytes` (in
// pages of 4 KB). Only root may mount; elsewhere Mounted() is false and the test skips.
class FullDisk
{
public:
    explicit FullDisk(std::string folder, int freeBytes = 0);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

} // namespace tests
