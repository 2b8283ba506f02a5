#pragma once
// What tells one version of a file from another: a replacement is another inode, a
// write moves the modification time, a rewrite in place that sets the time back
// still moves the change time.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

struct FileStamp {
    bool exists = false;      // a regular file was there
    std::uint64_t device = 0; // the volume
    std::uint64_t inode = 0;  // the file on it
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // since the epoch
    std::int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of what stat or fstat reported (exists when it is a regular file).
FileStamp StampOf(const struct stat& st);
// The stamp of an open file (exists when it is a regular file).
FileStamp StampOfFd(int fd);
// The stamp of the file at a native path; one that does not exist when the path
// holds no regular file.
FileStamp StampOfFile(const std::string& nativePath);
