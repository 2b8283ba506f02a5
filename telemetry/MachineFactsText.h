#pragma once
// The machine facts of the device id as the system hands them back: the text of the
// network configuration tool, the identify data of a disk, a storage descriptor.
// Reading them is each system's own (posix/, win32/); making text of them is here,
// the same on both.
#include <cstddef>
#include <string>

// Longest disk serial text kept, in characters.
constexpr std::size_t SERIAL_TEXT_LIMIT = 1023;

// Leading characters that are not letters or digits are removed, and then also the
// trailing ones; a text that starts with a letter or digit is left as it is.
std::string TrimSerialText(const std::string& text);
// A serial as a disk gave it: bounded to SERIAL_TEXT_LIMIT, then trimmed. Empty when
// the result does not start with a letter or digit (the disk gave no serial).
std::string AcceptSerialText(std::string text);

// The adapter address in the output of "ipconfig /all": the 17 characters after the
// first ": " that follows the first "Physical Address" label, or, without one, the
// first label of Chinese Windows (code page 936). Empty when there is no label, no
// ": " after it, or fewer than 17 characters after that.
std::string AddressFromIpconfigOutput(const std::string& output);

// The serial of ATA identify data (512 bytes from the drive): words 10 to 19, each
// word high byte first, every space and zero byte dropped. Empty when size is short
// of word 19.
std::string SerialFromIdentifyData(const unsigned char* data, std::size_t size);

// A storage descriptor's serial written as hexadecimal pairs: each group of four
// characters gives its second pair's byte, then its first pair's (a character that
// is not a hexadecimal digit counts as 0); zero bytes are dropped, as is a last
// group shorter than four characters.
std::string DecodeDescriptorSerial(const std::string& text);

// The zero-terminated text at offset in a buffer of size bytes that the system
// filled; it ends at the buffer's end when no zero comes first. Empty when offset is
// at or past the end.
std::string TextInBuffer(const unsigned char* buffer, std::size_t size, std::size_t offset);
