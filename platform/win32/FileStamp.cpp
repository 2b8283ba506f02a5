#include "platform/FileStamp.h"

#include <io.h>

#include "platform/win32/FileOps.h"

namespace {

FileStamp StampOfHandle(HANDLE file) {
    FileStamp stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.exists = true;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modifiedNs = UnixNanoseconds(info.ftLastWriteTime);
    // The change time moves with every change of the file, also with one that sets
    // the write time back; a file system that keeps none (FAT) gives the write time.
    FILE_BASIC_INFO basic{};
    stamp.changedNs =
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0
            ? UnixNanoseconds(basic.ChangeTime.QuadPart)
            : stamp.modifiedNs;
    return stamp;
}

} // namespace

FileStamp StampOfFd(int fd) {
    return StampOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

FileStamp StampOfFile(const std::string& nativePath) {
    const std::wstring path = WidePath(nativePath);
    if (path.empty()) return FileStamp();
    // Links are followed, as stat follows them.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileStamp();
    const FileStamp stamp = StampOfHandle(file);
    CloseHandle(file);
    return stamp;
}
