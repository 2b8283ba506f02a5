#pragma once
// The device id that names this machine in every analytics record, and the click id
// an installer may have left behind. Both live in the registry store under the key
// where the game keeps its own stored preferences, so launcher and game share one id.
#include <cstdint>
#include <string>

// Value types returned by the registry read helper (the numbers the game's store uses).
constexpr int VQ_REG_SZ = 1;
constexpr int VQ_REG_BINARY = 3;
constexpr int VQ_REG_DWORD = 4;

// The key (under the current user's root) that holds the id and the click id.
extern const char* const DEVICE_ID_KEY_PATH;
// "deviceid_h1602965840": the stored-preference name of the key "deviceid".
extern const char* const DEVICE_ID_VALUE_NAME;
// Read-only value an installer may leave behind.
extern const char* const GCLID_VALUE_NAME;
// Longest stored value the read helper accepts, in bytes.
constexpr std::size_t REGISTRY_READ_LIMIT = 256;

// The device id: "UNITYPC", U+0002, machine hash, U+0002, GUID text. Reads the stored
// id; when there is none (missing, empty, unreadable or longer than 256 bytes),
// computes a new one, stores it (a failed store is ignored) and returns it.
std::wstring GetDeviceId();
// "gclid", U+0002 and the stored click id, or an empty text when there is none.
std::wstring GetGclidField();

// Reads valueName of keyPath under the current user's root, where the game's keys
// are (the wine prefix for a game started through wine), into output. Returns the
// value's type (VQ_REG_*), or -1 when it cannot be read (missing key or value, an
// unreadable store, a value longer than 256 bytes; output is then left empty).
// Raw bytes are taken as a zero-terminated UTF-8 text; texts up to their first zero.
int ReadRegistryString(const std::string& valueName, const std::string& keyPath, std::wstring& output);
// Writes text to valueName of keyPath (created when missing). VQ_REG_BINARY stores
// the text's UTF-8 bytes with no terminating zero; any other type stores a text.
// False when the store cannot be written.
bool WriteRegistryString(const std::string& valueName, const std::string& keyPath, const std::wstring& text, int type);

// ---- Pieces of a new id, exposed for the tests and for diagnostics ----

// The 32-bit name hash of a stored preference key: 5381, then for each byte
// h = (h * 33) ^ byte (modulo 2^32).
std::uint32_t PreferenceKeyHash(const std::string& key);
// key + "_h" + PreferenceKeyHash(key) in decimal.
std::string PreferenceValueName(const std::string& key);

// Where the Linux build reads the machine facts from: a folder that stands for "/"
// (holding sys/class/net, sys/block and run/udev/data). Default "/"; tests point it
// at a fake tree. Applies to the whole process. The Windows build asks the system
// itself and does not look here.
void SetSystemInfoRoot(const std::string& root);
std::string GetSystemInfoRoot();

// The network adapter's address as "XX-XX-XX-XX-XX-XX", or empty. Linux: the first
// adapter by name (loopback, all-zero and non-6-byte addresses skipped). Windows:
// the first physical address that "ipconfig /all" (the system folder's) lists, else
// the node of a sequential UUID.
std::string GetAdapterAddressText();
// Serial number of the first disk that yields one that, trimmed, starts with a
// letter or digit; at most 1023 characters; or empty. Linux: disks by name. Windows:
// ATA identify through SMART, then the storage descriptor, then the SCSI miniport's
// identify; disks in number order within each.
std::string GetDiskSerialText();
// Lower-case SHA-1 hex of address text followed by serial text; empty when both are.
std::string ComputeMachineHash(const std::string& addressText, const std::string& serialText);
// A new random version-4 GUID, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
// or empty when no random bytes can be had.
std::string MakeGuidText();
// A freshly computed id (not stored).
std::wstring ComputeNewDeviceId();
