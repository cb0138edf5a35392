/*
 * Mounts a 64 KB tmpfs on the folder, fills it with 4096-byte pages, and lazily detaches it on
 * destruction; without root nothing is mounted or filled.
 */
#include "tests/support/FullDisk.h"

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tests {

namespace {

constexpr int kDiskBytes = 64 * 1024;
constexpr int kPageBytes = 4096;

} // namespace

FullDisk::FullDisk(std::string folder, int freeBytes)
    : m_folder(std::move(folder))
{
    std::filesystem::create_directories(m_folder);
    if (geteuid() != 0 || mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
        return;
    }
    m_mounted = true;
    const std::string page(kPageBytes, 'x');
    std::ofstream filler(m_folder + "/enchimento", std::ios::binary);
    // Whole pages only, so free space rounds up to a page: freeBytes 5000 writes 60536/4096 = 14
    // pages, leaving 8192 free.
    for (int i = 0; i < (kDiskBytes - freeBytes) / kPageBytes; ++i) {
        filler.write(page.data(), kPageBytes);
    }
    filler.flush();
}

FullDisk::~FullDisk()
{
    if (m_mounted) {
        umount2(m_folder.c_str(), MNT_DETACH);
    }
}

} // namespace tests
