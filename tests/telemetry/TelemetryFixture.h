#pragma once
// A private world for each telemetry test: a temporary folder that is the current
// folder (Launch.log, ktbiID), a registry store file inside it, and a fake system
// tree for the machine facts.
#include "support/TestServers.h"
#include "telemetry/AnalyticsReporter.h"
#include "telemetry/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

inline bool CreateDirForTest(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

class TelemetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqtelemetry-");
        ASSERT_FALSE(m_dir.empty());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_oldCwd = cwd;
        ASSERT_EQ(chdir(m_dir.c_str()), 0);
        setenv("VQ_REGISTRY_FILE", (m_dir + "/registry.store").c_str(), 1);
        m_sysRoot = m_dir + "/sysroot";
        SetSystemInfoRoot(m_sysRoot);
        m_savedSettings = GetAnalyticsSettings();
    }

    void TearDown() override {
        // No event thread of this test may outlive it.
        EXPECT_TRUE(WaitForAnalyticsEvents(60000));
        SetAnalyticsSettings(m_savedSettings);
        SetSystemInfoRoot("/");
        unsetenv("VQ_REGISTRY_FILE");
        if (!m_oldCwd.empty()) {
            EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
        }
        RemoveTree(m_dir);
    }

    // Writes a file of the fake system tree.
    void SysFile(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(WriteTestFile(m_sysRoot + "/" + relative, text));
    }

    std::string m_dir;
    std::string m_oldCwd;
    std::string m_sysRoot;
    AnalyticsSettings m_savedSettings;
};
