#pragma once
// Detached signatures written by vqpublish: "<file>.sig" beside the file, the 64
// raw bytes of the Ed25519 signature over the file's bytes as they will be served.
#include <string>

#include "tools/publish/PublishStatement.h"

// Reads a private key file (warning on standard error when others may read it).
// False with a message in error when it is missing or malformed.
bool LoadSigningKey(const std::string& keyFile, std::string& privateKey, std::string& error);
// Writes path + ".sig" with a loaded private key.
bool SignFileWithKey(const std::string& privateKey, const std::string& path, std::string& error);
// Reads the private key from keyFile and writes path + ".sig". False with a
// message in error when the key file or the file cannot be read or written.
bool SignFileWithKeyFile(const std::string& keyFile, const std::string& path, std::string& error);

// Writes bytes to path (created or replaced) through a temporary file in the same
// folder and a rename, with the given permission bits. False with errno's text in error.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error);

// Freshness statements (tools/publish/PublishStatement.h) for the files that change
// in place on a server: "<file>.fresh", statement and signature line in one file.
constexpr int kDefaultFreshDays = 14;
constexpr int kMaxFreshDays = 3650;
// The path under the server's base when path is one of those files (it ends with
// "GameVersion/version", "LauncherVersion/version", "InstallVersion/version" or
// "AutoPatch/AutoPatch.ini"); empty for any other file.
std::string FreshEntryPointOf(const std::string& path);
// The server-relative names of those files.
const char* const* FreshEntryPoints(int& count);
// Writes bytes to path and, with a private key (not empty), path + ".sig" and, when
// path is one of those files, its statement expiring days from now, its serial as
// choice says. A statement that cannot be made (a serial given not above the one
// served) is refused before anything is written.
bool PublishFileBytes(const std::string& privateKey, const std::string& path, const std::string& bytes, int days,
                      const SerialChoice& choice, std::string& error);
// Writes path + ".sig" and, when path is one of those files, its statement.
bool SignPublishedFile(const std::string& privateKey, const std::string& path, int days, const SerialChoice& choice,
                       std::string& error);
// The value of an "--expires-in DAYS" option (kDefaultFreshDays when absent); false
// with a message for anything but 1 to kMaxFreshDays.
bool ParseExpiresIn(bool given, const std::string& text, int& days, std::string& error);
