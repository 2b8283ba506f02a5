#include "patch/VqPatcher_xdelta.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/Log.h"

namespace {
const char kProgram[] = "xdelta3";
// Enough of xdelta3's diagnostics to explain a failure; it never writes more than a
// few lines, this only bounds the log against a surprise.
constexpr int kMaxLoggedLines = 40;

// xdelta3's standard error goes to the log, one line per line, never to the terminal.
void LogDiagnostics(const std::string& text) {
    int lines = 0;
    std::size_t start = 0;
    while (start < text.size() && lines < kMaxLoggedLines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            WriteLog("%s", line.c_str());
            ++lines;
        }
        start = end + 1;
    }
}

int RunXdelta(const std::vector<std::string>& args) {
    std::string diagnostics;
    int code = RunProcess(kProgram, args, &diagnostics);
    LogDiagnostics(diagnostics);
    return code;
}
} // namespace

VqPatcher& SharedXdeltaPatcher() {
    static VqPatcher_xdelta* patcher = new VqPatcher_xdelta();
    return *patcher;
}

int VqPatcher_xdelta::ApplyPatch(const std::string& sourcePath, const std::string& deltaPath,
                                 const std::string& outputPath) {
    // xdelta3 refuses to overwrite its output; a failed deletion shows up as its error.
    DeleteFileEntry(outputPath);
    int code =
        RunXdelta({"-v", "-d", "-s", ToNativePath(sourcePath), ToNativePath(deltaPath), ToNativePath(outputPath)});
    if (code != 0) {
        VQ_LOG_SPACED("xdelta Fail ErrorCode = %d", code);
        return 2;
    }
    return 0;
}

int VqPatcher_xdelta::MakePatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath) {
    if (oldPath.empty() || newPath.empty() || patchPath.empty()) return 3;
    const std::string patch = ToNativePath(patchPath);
    DeleteFileEntry(patch); // a delta left from an earlier run would make xdelta3 refuse
    int code = RunXdelta({"-v", "-e", "-s", ToNativePath(oldPath), ToNativePath(newPath), patch});
    if (code != 0) {
        VQ_LOG_SPACED("xdelta Fail ErrorCode = %d", code);
        return 2;
    }

    // The tagged file is streamed into a temporary file of the atomic writer and put
    // over the delta, so a large delta never sits in memory, a failure leaves no
    // half-tagged file, and a delta of any name a folder holds can be tagged.
    UniqueFile in = OpenStream(patch, "rb");
    if (!in) {
        int error = errno;
        WriteLog("xdelta open file Fail ErrorCode = %d", error);
        VQ_LOG_SPACED("xdelta open file Fail ErrorCode = %d", error);
        return 4;
    }
    AtomicFileWriter out;
    if (!out.Open(patch)) {
        VQ_LOG_SPACED("xdelta Fail open Fail  ErrorCode = %d", errno);
        return 4;
    }
    bool ok = out.Write(kVqxdTag, sizeof kVqxdTag);
    std::vector<char> buffer(1 << 20);
    while (ok) {
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n == 0) {
            if (std::ferror(in.get())) {
                VQ_LOG_SPACED("xdelta Fail fread Fail  ErrorCode = %d", errno);
                return 7;
            }
            break;
        }
        ok = out.Write(buffer.data(), n);
    }
    in.reset();
    if (!ok || !out.Commit(false)) {
        VQ_LOG_SPACED("xdelta Fail Write Fail  ErrorCode = %d", errno);
        return 7;
    }
    return 0;
}
