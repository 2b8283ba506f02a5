#pragma once
// Package archives and LZMA chunk files.
//
// A package is a ZIP archive that is always extracted whole. A single packaged file
// may in addition be an LZMA chunk file: a sequence of chunks, each
//   "LZMA" | unpacked size (u32 LE) | chunk size incl. header (u32 LE) | 5 property
//   bytes (lc/lp/pb byte, dictionary size u32 LE) | raw LZMA1 stream
// whose decoded parts, concatenated, are the file.
#include <cstddef>
#include <cstdint>
#include <string>

// Entries and files stream through pieces of at most this many bytes.
inline constexpr std::size_t kPieceSize = 10485760;
// A chunk that claims to unpack to more than this is refused rather than decoded.
inline constexpr std::uint32_t kMaxLzmaChunkUnpacked = 1u << 30;

// Extracts every file entry of archivePath below destFolder ("dest\name"). Folder
// entries and entries of size 0 produce nothing; entries that cannot be opened (an
// unsupported compression method) and symbolic links are skipped. False when a path
// is empty, the archive cannot be opened, an entry name is not a safe relative path
// (checked for all entries before anything is written), or an output cannot be
// written or an entry read in full (the output then stays, incomplete).
bool UnComPress(const std::string& archivePath, const std::string& destFolder);

// True when the file's first four bytes are "LZMA" (at least 12 bytes needed). An
// unreadable or shorter file is logged and counts as not compressed.
bool CheckIsLzma(const std::string& path);

// Decodes "TempUpdata\Unzip\<relativePath>" in place, through the temporary output
// "TempUpdata\Unzip\Temp\<relativePath>". False on an empty path, a file that
// cannot be opened, a chunk without its magic, with sizes beyond the file or the
// bound above, or that does not decode; the source is then left unchanged.
bool DoUnLzma(const std::string& relativePath);

// The piece buffer of the calling thread, grown to at least bytes (never more than
// asked for the biggest piece so far) and reused across files.
char* SharedPieceBuffer(std::size_t bytes);
