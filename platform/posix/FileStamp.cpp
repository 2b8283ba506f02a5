#include "platform/FileStamp.h"

namespace {
std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}
} // namespace

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    if (!S_ISREG(st.st_mode)) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modifiedNs = Nanoseconds(st.st_mtim);
    stamp.changedNs = Nanoseconds(st.st_ctim);
    return stamp;
}

FileStamp StampOfFile(const std::string& nativePath) {
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0) return FileStamp();
    return StampOf(st);
}

FileStamp StampOfFd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FileStamp();
    return StampOf(st);
}
