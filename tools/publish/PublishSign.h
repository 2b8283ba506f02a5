#pragma once
// Detached signatures written by vqpublish: "<file>.sig" beside the file, the 64
// raw bytes of the Ed25519 signature over the file's bytes as they will be served.
#include <string>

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
