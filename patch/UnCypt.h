#pragma once
// Scrambled configuration files: a 100-byte header ("SEPCIAL_FILE_HD", the content's
// CRC-32 text at offset 24) and the content, every byte XORed with a 128-byte key.
#include <array>
#include <string>

using CryptKey = std::array<unsigned char, 128>;

// The key table, built from the one fixed seed with the classic C runtime generator.
CryptKey BuildCryptKey();
// Turns a scrambled file into its plain text in place; a plain file is left as it
// is. False when unreadable, 30 MiB or larger, not writable, or the CRC differs.
bool UnCyptFile(const CryptKey& key, const std::string& path);
// The same on bytes in memory: scrambled bytes become their plain text (changed is
// then set), plain bytes are left as they are. False when 30 MiB or larger or the
// CRC differs.
bool UnCyptBytes(const CryptKey& key, std::string& bytes, bool* changed = nullptr);
// The counterpart: scrambles source into target (may be the same path).
bool CryptFile(const CryptKey& key, const std::string& source, const std::string& target);
// The same on bytes in memory. False when the result would be refused by UnCyptBytes.
bool CryptBytes(const CryptKey& key, const std::string& content, std::string& scrambled);
