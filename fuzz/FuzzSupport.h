#pragma once
// What every harness shares: a private work folder, entered once at start (the
// launcher writes Launch.log and its work folders into the current folder), input
// files written into it, and the checks run after every input.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Makes the work folder below $TMPDIR (else /tmp), enters it and points the
// launcher's temporary and cache folders into it. The fuzzer's path arguments are
// made absolute first, so that relative ones still name what the caller meant.
// Every harness's LLVMFuzzerInitialize (defined with this) calls it; the folder is
// removed at exit.
void Initialize(int* argc, char*** argv);

// Defined (fuzz/CryptoAhead.cpp) in the harnesses whose readers hash or verify
// signatures: loads the cryptographic module, which then keeps its descriptor for the
// process's life. Initialize calls it, so that the descriptor is open before the first
// input's check counts them.
__attribute__((weak)) void LoadCryptoModuleAhead();

// Writes the bytes to path (created or emptied, with its folders). Each input gets a modification time
// of its own, so that a reader that caches by size and time never takes it for the
// input before. Aborts when the file cannot be written: the harness would test nothing.
void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size);
// Whether this input also goes through the readers' file entries: about one input in
// 64, picked by its bytes, so that a finding reproduces. Each reader's file entry
// reads the file and hands its bytes to the entry the harness calls on every input;
// a round through files costs many times the parse, and the text readers should run
// a million inputs a minute.
bool ThroughFiles(const std::uint8_t* data, std::size_t size);
// Whether this input is one of about one in n (a power of two), picked by its bytes
// as ThroughFiles picks (every input that goes through the files is one of them):
// for a check that costs more than the reader's parse.
bool OneIn(const std::uint8_t* data, std::size_t size, std::uint32_t n);
// The file's bytes, or empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// Removes path and everything below it; nothing when it is missing.
void RemoveTree(const std::string& path);

// Drops the profile reader's cached parse of a file the harness has removed, so
// that an input frees what it allocated: libFuzzer runs an input again, looking for
// a leak, whenever it does not.
void ForgetProfile(const std::string& path);

// Prints what failed and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] void Fail(const char* what, const std::string& detail = std::string());

// Made first thing for every input. When it ends (after the harness has removed its
// own files) a descriptor left open since it was made is a finding; for a reader
// that writes files, so is a file left in the work folder (other than the log) or a
// symbolic link anywhere in it. Empties the log now and then.
enum class Writes { Nothing, Files };
class InputCheck {
public:
    explicit InputCheck(Writes writes = Writes::Nothing);
    ~InputCheck();
    InputCheck(const InputCheck&) = delete;
    InputCheck& operator=(const InputCheck&) = delete;

private:
    Writes m_writes;
    int m_lowestFreeFd;
};

// Whether text is valid UTF-8, by the project's own converters: valid text survives
// the way through wide characters unchanged.
bool IsUtf8(const std::string& text);

} // namespace fuzz
