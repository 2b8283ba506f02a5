// Making text of the machine facts as the systems hand them back; the same on both.
#include "telemetry/MachineFactsText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 512-byte identify block: '#' everywhere, words 10 to 19 (bytes 20 to 39) as given,
// in the order the drive stores them.
std::vector<unsigned char> IdentifyBlock(const std::string& serialWords) {
    std::vector<unsigned char> block(512, '#');
    std::copy(serialWords.begin(), serialWords.end(), block.begin() + 20);
    return block;
}

} // namespace

TEST(TrimSerialText, TrimsOnlyWhenTheTextStartsBadly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"WD123", "WD123"},
        {"  WD123  ", "WD123"},
        {"WD123  ", "WD123  "}, // starts well: trailing blanks stay
        {"--WD-123--", "WD-123"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimSerialText(c.in), c.out) << "[" << c.in << "]";
}

TEST(AcceptSerialText, BoundsThenTrimsAndWantsALetterOrDigitFirst) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  S4EW 123  ", "S4EW 123"},       {"----", ""}, {std::string(2000, 'A'), std::string(1023, 'A')},
        {std::string(1023, ' ') + "A", ""}, // the serial lies past the bound
        {"\xC3\xA9t\xC3\xA9", "t"},         // only ASCII letters and digits count
    };
    for (const Case& c : cases) EXPECT_EQ(AcceptSerialText(c.in), c.out) << "[" << c.in.substr(0, 40) << "]";
}

TEST(IpconfigOutput, GivesTheSeventeenCharactersAfterTheFirstPhysicalAddress) {
    const std::string english = "Windows IP Configuration\r\n\r\n"
                                "   Host Name . . . . . . . . . . . . : PLAYER-PC\r\n"
                                "Ethernet adapter Ethernet:\r\n\r\n"
                                "   Description . . . . . . . . . . . : Intel(R) Ethernet Connection\r\n"
                                "   Physical Address. . . . . . . . . : 00-1A-2B-3C-4D-5E\r\n"
                                "Wireless LAN adapter Wi-Fi:\r\n"
                                "   Physical Address. . . . . . . . . : 66-77-88-99-AA-BB\r\n";
    // The label of Chinese Windows in code page 936, then the same line form.
    const std::string chinese = "   \xC3\xE8\xCA\xF6. . . . : Realtek\r\n"
                                "   \xCE\xEF\xC0\xED\xB5\xD8\xD6\xB7. . . . . . . : 0A-0B-0C-0D-0E-0F\r\n";
    struct Case {
        const char* name;
        std::string output, address;
    } cases[] = {
        {"English, first adapter only", english, "00-1A-2B-3C-4D-5E"},
        {"Chinese label", chinese, "0A-0B-0C-0D-0E-0F"},
        {"English label wins wherever it stands", chinese + "   Physical Address. . . : 12-34-56-78-9A-BC\r\n",
         "12-34-56-78-9A-BC"},
        {"the 17 characters are taken as they are", "Physical Address: 00-1a-2b\r\nNext: x!", "00-1a-2b\r\nNext: x"},
        {"cut short by the read", "Physical Address. . . : 00-1A-2B-3C-4D-5", ""},
        {"no separator after the label", "Physical Address\r\n", ""},
        {"a separator only before the label", "Host: x\r\nPhysical Address 00-1A-2B-3C-4D-5E", ""},
        {"another language", "   Physische Adresse . . . . . . . . : 00-1A-2B-3C-4D-5E\r\n", ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AddressFromIpconfigOutput(c.output), c.address) << c.name;
}

TEST(IdentifyData, SerialIsWordsTenToNineteenHighByteFirstWithoutSpacesAndZeros) {
    struct Case {
        const char* name;
        std::string words; // bytes 20 to 39 as the drive stores them
        std::string serial;
    } cases[] = {
        {"word bytes swapped", "DWW-CC4M21436587    ", "WD-WCCM412345678"},
        {"leading pad of blanks", "      4SWE 1 2 3 4 5", "S4EW12345"},
        {"zero bytes dropped",
         std::string("Q\0M00\0"
                     "01",
                     8) +
             std::string(12, '\0'),
         "Q0M010"},
        {"all blank", std::string(20, ' '), ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.words.size(), 20u) << c.name;
        const std::vector<unsigned char> block = IdentifyBlock(c.words);
        EXPECT_EQ(SerialFromIdentifyData(block.data(), block.size()), c.serial) << c.name;
    }
    // Word 19 is the last byte pair needed; a shorter reply gives nothing.
    const std::vector<unsigned char> block = IdentifyBlock("DWW-CC4M21436587  1X");
    EXPECT_EQ(SerialFromIdentifyData(block.data(), 40), "WD-WCCM412345678X1");
    EXPECT_EQ(SerialFromIdentifyData(block.data(), 39), "");
    EXPECT_EQ(SerialFromIdentifyData(nullptr, 512), "");
}

// Encoded with Python: "".join("%02x%02x" % (t[i + 1], t[i]) for i in range(0, len(t), 2)).
TEST(StorageDescriptorSerial, DecodesHexPairsSecondPairFirst) {
    struct Case {
        std::string text, serial;
    } cases[] = {
        {"4457572d43434d343231343336350037", "WD-WCC4M1234567"}, // odd length: a zero pad byte
        {"6b6a", "jk"},                                          // lower-case digits
        {"2020", "  "},                                          // blanks are kept for trimming
        {"zz41", "A"},                                           // a pair of non-digits is 0 and dropped
        {"4z41", "A@"},                                          // one non-digit counts as 0
        {"00000000", ""},
        {"345357", "S4"}, // a last group of two is not decoded
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeDescriptorSerial(c.text), c.serial) << c.text;
}

TEST(TextInBuffer, EndsAtTheFirstZeroOrTheBufferEnd) {
    const unsigned char buffer[] = {'a', 'b', 0, 'c', 'd'};
    struct Case {
        std::size_t size, offset;
        std::string text;
    } cases[] = {
        {5, 0, "ab"}, {5, 1, "b"}, {5, 2, ""}, {5, 3, "cd"}, {4, 3, "c"}, {5, 5, ""}, {5, 10000, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TextInBuffer(buffer, c.size, c.offset), c.text) << c.size << " " << c.offset;
    EXPECT_EQ(TextInBuffer(nullptr, 5, 0), "");
}
