#include "telemetry/MachineFactsText.h"

#include <algorithm>

namespace {

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0; // not a digit: counts as 0, as the drivers that write such serials expect
}

// The label of Chinese Windows, as ipconfig writes it there (code page 936).
const char kChinesePhysicalAddress[] = "\xCE\xEF\xC0\xED\xB5\xD8\xD6\xB7";

constexpr std::size_t ADDRESS_TEXT_LENGTH = 17;

} // namespace

std::string TrimSerialText(const std::string& text) {
    if (text.empty() || IsAsciiAlnum(static_cast<unsigned char>(text[0]))) return text;
    std::size_t first = 0;
    while (first < text.size() && !IsAsciiAlnum(static_cast<unsigned char>(text[first]))) ++first;
    std::size_t end = text.size();
    while (end > first && !IsAsciiAlnum(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(first, end - first);
}

std::string AcceptSerialText(std::string text) {
    if (text.size() > SERIAL_TEXT_LIMIT) text.resize(SERIAL_TEXT_LIMIT);
    text = TrimSerialText(text);
    if (text.empty() || !IsAsciiAlnum(static_cast<unsigned char>(text[0]))) return {};
    return text;
}

std::string AddressFromIpconfigOutput(const std::string& output) {
    std::size_t label = output.find("Physical Address");
    if (label == std::string::npos) label = output.find(kChinesePhysicalAddress);
    if (label == std::string::npos) return {};
    const std::size_t colon = output.find(": ", label);
    if (colon == std::string::npos || output.size() - (colon + 2) < ADDRESS_TEXT_LENGTH) return {};
    return output.substr(colon + 2, ADDRESS_TEXT_LENGTH);
}

std::string SerialFromIdentifyData(const unsigned char* data, std::size_t size) {
    constexpr std::size_t FIRST_WORD = 10, LAST_WORD = 19;
    if (data == nullptr || size < (LAST_WORD + 1) * 2) return {};
    std::string serial;
    for (std::size_t word = FIRST_WORD; word <= LAST_WORD; ++word) {
        // Identify data are little-endian words that carry their characters high byte first.
        for (unsigned char c : {data[word * 2 + 1], data[word * 2]}) {
            if (c != ' ' && c != 0) serial += static_cast<char>(c);
        }
    }
    return serial;
}

std::string DecodeDescriptorSerial(const std::string& text) {
    std::string serial;
    for (std::size_t group = 0; group + 4 <= text.size(); group += 4) {
        for (std::size_t pair : {group + 2, group}) {
            const int byte = HexValue(static_cast<unsigned char>(text[pair])) * 16 +
                             HexValue(static_cast<unsigned char>(text[pair + 1]));
            if (byte != 0) serial += static_cast<char>(byte);
        }
    }
    return serial;
}

std::string TextInBuffer(const unsigned char* buffer, std::size_t size, std::size_t offset) {
    if (buffer == nullptr || offset >= size) return {};
    const unsigned char* begin = buffer + offset;
    const unsigned char* end = std::find(begin, buffer + size, 0);
    return std::string(begin, end);
}
