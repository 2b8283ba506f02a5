// The configuration file and version files.
#include "procedure/ServerConfig.h"
#include "ProcedureTestSupport.h"

using ServerConfigTest = ProcedureTest;

// Checks the fallback to built-in base URLs, the reading of launcher.ini and of version files, and
// the way a procedure joins a mirror's base with its own paths. The fixture gives each test a
// fresh current folder, so the relative names used here resolve inside it and no configuration
// carries over from one test to another.
TEST_F(ServerConfigTest, DefaultBaseUrlsAreBuiltIn) {
    std::string update = DefaultUpdateBaseUrl();
    std::string backup = DefaultBackupBaseUrl();
    for (const std::string& url : {update, backup}) {
        EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
        ASSERT_GE(url.size(), 7u);
        EXPECT_EQ(url.substr(url.size() - 7), "/REZUZI") << url;
        EXPECT_EQ(url.find("//", 7), std::string::npos) << url;
    }
    EXPECT_NE(update, backup);
}

TEST_F(ServerConfigTest, MissingOrEmptyValuesUseTheDefaults) {
    // No file at all.
    EXPECT_EQ(ReadUpdateBaseUrl(), DefaultUpdateBaseUrl());
    EXPECT_EQ(ReadRepairBaseUrl(), DefaultUpdateBaseUrl());
    EXPECT_EQ(ReadInstallBaseUrl(), DefaultUpdateBaseUrl());
    EXPECT_EQ(ReadConfigInt("debug", "debug", 0), 0);

    // One file covers a key that is present but empty, which falls back like a missing one, a
    // value used as written, and a value of 300 characters, which is cut instead of refused.
    ASSERT_TRUE(WriteTestFile("launcher.ini", "[update]\nupdateUrl=\n"
                                              "[repaire]\nrepaireUrl=http://mirror.example/R\n"
                                              "[install]\ninstallUrl=" +
                                                  std::string(300, 'x') +
                                                  "\n"
                                                  "[debug]\ndebug=1\n"));
    EXPECT_EQ(ReadUpdateBaseUrl(), DefaultUpdateBaseUrl());
    EXPECT_EQ(ReadRepairBaseUrl(), "http://mirror.example/R");
    EXPECT_EQ(ReadInstallBaseUrl(), std::string(259, 'x')); // a 260-byte buffer
    EXPECT_EQ(ReadConfigInt("debug", "debug", 0), 1);
    EXPECT_EQ(ReadConfigString("game", "gameUrl", ""), "");
}

TEST_F(ServerConfigTest, VersionFilesFollowThe64ByteRule) {
    struct Case {
        std::string content;
        bool ok;
        std::string version;
    };
    // Blanks and line ends are dropped wherever they stand, so "1. 0 .3" reads as 1.0.3, and a
    // file of blanks succeeds with an empty version. 63 bytes still pass; 64 fail outright and are
    // not shortened.
    const Case cases[] = {
        {"1.0.3\r\n", true, "1.0.3"},
        {"1. 0 .3", true, "1.0.3"},
        {" \t\r\n", true, ""},
        {"", true, ""},
        {std::string(63, '7'), true, std::string(63, '7')},
        {std::string(64, '7'), false, ""},
        {std::string(70, '7'), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        ASSERT_TRUE(WriteTestFile("temp_game/version", c.content));
        std::string version = "unchanged";
        EXPECT_EQ(ReadVersionFile("temp_game\\version", version), c.ok);
        if (c.ok) {
            EXPECT_EQ(version, c.version);
        }
    }
    std::string version;
    EXPECT_FALSE(ReadVersionFile("temp_game\\missing", version));
}

TEST_F(ServerConfigTest, SettersExpandEachMirrorsBase) {
    FakeProcedure p(2);
    p.SetUrl("http://a.example/R");
    p.SetBackupUrl1("http://b.example/R");
    p.SetBackupUrl2("");
    EXPECT_EQ(p.GetVersionUrl(0), "http://a.example/R\\V\\version");
    EXPECT_EQ(p.GetFolderUrl(0), "http://a.example/R\\V\\F_");
    EXPECT_EQ(p.GetVersionUrl(1), "http://b.example/R\\V\\version");
    // An empty base is not refused: the result is the procedure's path alone.
    EXPECT_EQ(p.GetVersionUrl(2), "\\V\\version");
    // Without a manager nothing is downloaded.
    EXPECT_FALSE(p.DownloadVersionFile("v"));
}
