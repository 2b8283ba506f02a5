#pragma once
// Reading the files of /proc that the process functions share.
#include <string>

// A small file of /proc (at most about 1 MiB of it); empty when it cannot be read.
std::string ReadSmallFile(const std::string& path);
// State letter and parent pid from /proc/<pid>/stat; false when it cannot be read.
bool ReadProcStat(int pid, char* state, int* ppid);
