// The releases a launcher has taken of the files that change in place: what must
// only grow for a player. They are kept in two places, the settings store and a file
// of their own in the launcher's folder, and the higher of the two counts, so that a
// damaged settings store (which reads as empty) or a lost file does not open the door
// to a replay. Every read, comparison and write happens under one lock that all of
// the player's launchers share.
#include "signature/Freshness.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "util/FileUtil.h"
#include "util/Log.h"

namespace {
// The settings store's key: one text value per file, "EPOCH SERIAL MD5" (older
// launchers wrote the serial alone).
const char kSerialKey[] = "Software\\Velnor\\QuorventideLauncher\\UpdateSerials";
// The file in the launcher's folder: a header line, one line per file ("FILE EPOCH
// SERIAL MD5") and a last line with the MD5 of every byte before it, so that a
// damaged file is known as damaged rather than read as lower serials.
const char kSerialFile[] = "Launch.serials";
const char kSerialFileHeader[] = "launch-serials 1\n";
const std::size_t kSerialFileLimit = 64 * 1024;

std::atomic<bool> g_lossReported{false};
std::atomic<bool> g_lossPending{false};

bool Higher(const TakenRelease& a, const TakenRelease& b) {
    if (a.epoch != b.epoch) return a.epoch > b.epoch;
    if (a.serial != b.serial) return a.serial > b.serial;
    return !a.md5.empty() && b.md5.empty();
}

// "EPOCH SERIAL MD5" or, as older launchers wrote it, "SERIAL".
bool ParseRelease(const std::string& text, TakenRelease& out) {
    std::istringstream in(text);
    std::string a, b, c, extra;
    in >> a >> b >> c >> extra;
    TakenRelease r;
    if (b.empty()) {
        if (!ParseFreshSerial(a, r.serial)) return false;
    } else {
        if (!(a == "0" || ParseFreshSerial(a, r.epoch)) || !ParseFreshSerial(b, r.serial) || c.size() != 32 ||
            !extra.empty())
            return false;
        r.md5 = c;
    }
    out = r;
    return true;
}

std::string ReleaseText(const TakenRelease& r) {
    return std::to_string(r.epoch) + " " + std::to_string(r.serial) + " " + (r.md5.empty() ? "-" : r.md5);
}

enum class PlaceState { Missing, Read, Damaged };

PlaceState ReadSerialFile(std::map<std::string, TakenRelease>& out) {
    out.clear();
    std::string text;
    if (!FileExist(kSerialFile)) return PlaceState::Missing;
    if (!ReadFileLimited(kSerialFile, kSerialFileLimit, text)) return PlaceState::Damaged;
    const std::size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    if (text.compare(0, sizeof kSerialFileHeader - 1, kSerialFileHeader) != 0 || last == std::string::npos ||
        text.back() != '\n')
        return PlaceState::Damaged;
    const std::string body = text.substr(0, last + 1);
    if (text.substr(last + 1) != "md5 " + FreshMd5Of(body) + "\n") return PlaceState::Damaged;
    std::istringstream in(body.substr(sizeof kSerialFileHeader - 1));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        TakenRelease r;
        if (space == std::string::npos || !ParseRelease(line.substr(space + 1), r)) return PlaceState::Damaged;
        if (r.md5 == "-") r.md5.clear();
        out[line.substr(0, space)] = r;
    }
    return PlaceState::Read;
}

bool WriteSerialFile(const std::map<std::string, TakenRelease>& releases) {
    std::string body = kSerialFileHeader;
    for (const auto& [file, r] : releases) body += file + " " + ReleaseText(r) + "\n";
    const std::string text = body + "md5 " + FreshMd5Of(body) + "\n";
    // Synced: a serial taken must outlive a power cut as the file it vouched for does.
    AtomicFileWriter writer;
    return writer.Open(kSerialFile) && writer.Write(text.data(), text.size()) && writer.Commit(true);
}

PlaceState ReadStoreRelease(const std::string& file, TakenRelease& out) {
    out = TakenRelease();
    auto value = RegistryRead(RegistryRoot::CurrentUser, kSerialKey, file);
    if (!value) return RegistryStoreDamaged() ? PlaceState::Damaged : PlaceState::Missing;
    if (value->type != RegistryValue::Type::Text || !ParseRelease(value->text, out)) return PlaceState::Damaged;
    if (out.md5 == "-") out.md5.clear();
    return PlaceState::Read;
}

// The lock every launcher of the player takes around its read, comparison and write:
// a file lock in the player's private temporary folder, released by the system when
// its holder dies.
class SerialLock {
public:
    SerialLock() {
        const std::string path = ToNativePath(GetTempFolder() + "Launch.serials.lock");
        m_fd = OpenFile(path, kOpenRead | kOpenWrite | kOpenCreate, 0600);
        if (m_fd) LockFdExclusive(m_fd.Get());
    }

private:
    UniqueFd m_fd;
};

// The higher of the two places; a loss of both is noted once for the window.
struct BothPlaces {
    TakenRelease higher, stored;
    std::map<std::string, TakenRelease> fileReleases;
};

BothPlaces ReadBothPlaces(const std::string& file) {
    BothPlaces both;
    TakenRelease& stored = both.stored;
    std::map<std::string, TakenRelease>& fileReleases = both.fileReleases;
    TakenRelease inFile;
    const PlaceState storeState = ReadStoreRelease(file, stored);
    const PlaceState fileState = ReadSerialFile(fileReleases);
    if (auto it = fileReleases.find(file); it != fileReleases.end()) inFile = it->second;
    const bool storeHas = storeState == PlaceState::Read,
               fileHas = fileState == PlaceState::Read && !fileReleases.empty();
    if (!storeHas && !fileHas && (storeState == PlaceState::Damaged || fileState == PlaceState::Damaged) &&
        !g_lossReported.exchange(true)) {
        VQ_LOG("the releases taken of the update files are lost (settings store %s, %s %s): statements are taken as "
               "at a first start",
               storeState == PlaceState::Damaged ? "damaged" : "empty", kSerialFile,
               fileState == PlaceState::Damaged ? "damaged" : "missing");
        g_lossPending = true;
    }
    both.higher = Higher(inFile, stored) ? inFile : stored;
    return both;
}

bool Same(const TakenRelease& a, const TakenRelease& b) {
    return a.epoch == b.epoch && a.serial == b.serial && a.md5 == b.md5;
}
} // namespace

TakenRelease ReadTakenRelease(const std::string& file) {
    SerialLock lock;
    return ReadBothPlaces(file).higher;
}

std::string TakeFreshRelease(const FreshStatement& statement, const std::string& file, const std::string& md5,
                             FreshFault* fault) {
    SerialLock lock;
    BothPlaces both = ReadBothPlaces(file);
    const std::string why =
        CheckFreshStatement(statement, file, md5, both.higher, FreshnessNow(), kFreshGraceSeconds, fault);
    if (!why.empty()) return why;
    // Both places get the release just taken (a higher epoch replaces a higher
    // serial); a place that cannot be written is logged, the other still holds it.
    const TakenRelease taken{statement.epoch, statement.serial, statement.md5};
    auto inFile = both.fileReleases.find(file);
    if (inFile == both.fileReleases.end() || !Same(inFile->second, taken)) {
        both.fileReleases[file] = taken;
        if (!WriteSerialFile(both.fileReleases)) VQ_LOG("cannot write %s", kSerialFile);
    }
    if (!Same(both.stored, taken) &&
        !RegistryWrite(RegistryRoot::CurrentUser, kSerialKey, file, RegistryValue::OfText(ReleaseText(taken))))
        VQ_LOG("cannot keep the serial of %s in the settings store", file.c_str());
    return {};
}

bool TakeReleasesLostNotice() {
    return g_lossPending.exchange(false);
}
