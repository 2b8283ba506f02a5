#pragma once
// A private world for each telemetry test: a temporary folder that is the current
// folder (Launch.log, ktbiID), a registry store file inside it, and a fake system
// tree for the machine facts.
#include "platform/Registry.h"
#include "support/TestServers.h"
#include "telemetry/AnalyticsReporter.h"
#include "telemetry/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

inline bool CreateDirForTest(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

inline const std::string kGuidPattern = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

inline bool StoreBinary(const std::string& name, const std::string& bytes) {
    RegistryValue v;
    v.type = RegistryValue::Type::Binary;
    v.bytes.assign(bytes.begin(), bytes.end());
    return RegistryWrite(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, name, v);
}

inline bool StoreText(const std::string& name, const std::string& text) {
    RegistryValue v;
    v.type = RegistryValue::Type::Text;
    v.text = text;
    return RegistryWrite(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, name, v);
}

class TelemetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqtelemetry-");
        ASSERT_FALSE(m_dir.empty());
        std::error_code ec;
        m_oldCwd = std::filesystem::current_path(ec);
        ASSERT_FALSE(ec) << ec.message();
        std::filesystem::current_path(Utf8Path(m_dir), ec);
        ASSERT_FALSE(ec) << ec.message();
        SetTestEnv("VQ_REGISTRY_FILE", m_dir + "/registry.store");
        m_sysRoot = m_dir + "/sysroot";
        SetSystemInfoRoot(m_sysRoot);
        m_savedSettings = GetAnalyticsSettings();
    }

    void TearDown() override {
        // No event thread of this test may outlive it.
        EXPECT_TRUE(WaitForAnalyticsEvents(60000));
        SetAnalyticsSettings(m_savedSettings);
        SetSystemInfoRoot("/");
        UnsetTestEnv("VQ_REGISTRY_FILE");
        if (!m_oldCwd.empty()) {
            std::error_code ec;
            std::filesystem::current_path(m_oldCwd, ec);
            EXPECT_FALSE(ec) << ec.message();
        }
        RemoveTree(m_dir);
    }

    // Writes a file of the fake system tree.
    void SysFile(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(WriteTestFile(m_sysRoot + "/" + relative, text));
    }

    std::string m_dir;
    std::filesystem::path m_oldCwd;
    std::string m_sysRoot;
    AnalyticsSettings m_savedSettings;
};
