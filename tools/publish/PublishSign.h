#pragma once
// Detached signatures written by vqpublish: "<file>.sig" beside the file, the 64
// raw bytes of the Ed25519 signature over the file's bytes as they will be served.
#include <string>

// Reads the private key from keyFile and writes path + ".sig". False with a
// message in error when the key file or the file cannot be read or written.
bool SignFileWithKeyFile(const std::string& keyFile, const std::string& path, std::string& error);

// Writes bytes to path (created or replaced) through a temporary file in the same
// folder and a rename, with the given permission bits. False with errno's text in error.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode,
                         std::string& error);
