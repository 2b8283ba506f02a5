// The device id shared with a game that runs through wine: only a Linux launcher
// starts the game that way.
#include "../TelemetryFixture.h"

#include "platform/Registry.h"
#include "support/FakeWine.h"
#include "util/StringUtil.h"

#include <cstdio>
#include <regex>

// A game started through wine keeps the device id and the click id in the wine
// prefix: the launcher reads them from there and writes a new id through wine, so
// that both see one id. The launcher's own store is not looked at then.
TEST_F(TelemetryTest, GameUnderWineSharesTheIdThroughThePrefix) {
    FakeWine wine(m_dir);
    ASSERT_TRUE(CreateDirForTest(m_dir + "/launcher"));
    ASSERT_TRUE(WriteTestFile(m_dir + "/client/QUORVENTIDE.exe", "MZ a Windows program"));
    std::error_code ec;
    std::filesystem::current_path(Utf8Path(m_dir + "/launcher"), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(StoreBinary(DEVICE_ID_VALUE_NAME, "UNITYPC\x02launcher-only\x02x"));
    ASSERT_TRUE(StoreText(GCLID_VALUE_NAME, "launcher-only"));

    // Saved by the game: a zero-terminated byte value over continued lines.
    wine.WriteUserReg("[Software\\\\Velnor\\\\QUORVENTIDE] 1700000000\n"
                      "#time=1da1b2c3d4e5f60\n"
                      "\"deviceid_h1602965840\"=hex:55,4e,49,54,59,50,43,02,61,62,02,\\\n"
                      "  67,75,69,64,00\n"
                      "\"gclidshort\"=hex:43,6a,30,4b,00\n");
    EXPECT_EQ(GetDeviceId(), L"UNITYPC\x02"
                             L"ab\x02"
                             L"guid");
    EXPECT_EQ(GetGclidField(), L"gclid\x02"
                               L"Cj0K");
    EXPECT_TRUE(wine.Calls().empty());

    // No id yet: a new one is written through "wine reg add" and kept.
    wine.WriteUserReg("[Software\\\\Velnor\\\\QUORVENTIDE] 1700000000\n");
    const std::wstring id = GetDeviceId();
    const std::string utf8 = WideToUtf8(id);
    EXPECT_TRUE(std::regex_match(utf8, std::regex("UNITYPC\x02\x02" + kGuidPattern))) << utf8;
    std::string hex;
    for (unsigned char c : utf8) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    using Args = std::vector<std::string>;
    EXPECT_EQ(wine.Calls(), (std::vector<Args>{{"reg", "add", "HKCU\\SOFTWARE\\Velnor\\QUORVENTIDE", "/v",
                                                "deviceid_h1602965840", "/t", "REG_BINARY", "/d", hex, "/f"}}));
    EXPECT_EQ(GetDeviceId(), id); // before wine has saved its file
    EXPECT_EQ(wine.Calls().size(), 1u);
    EXPECT_EQ(GetGclidField(), L"");
}
