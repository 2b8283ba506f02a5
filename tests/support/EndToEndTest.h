#pragma once
// The layout every end-to-end test starts from: a temporary root holding the
// server's tree (root/server), served by nginx once a test starts it, and an
// installed game (root/<game folder>) with the launcher's folder inside it
// (<game>/launcher). The root goes when the test ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "support/TestServers.h"

class EndToEndTest : public ::testing::Test {
protected:
    // prefix: of the temporary root's name; gameFolder: the game's folder in it.
    explicit EndToEndTest(std::string prefix, std::string gameFolder = "install")
        : m_prefix(std::move(prefix)), m_gameFolder(std::move(gameFolder)) {}

    void SetUp() override {
        m_root = MakeTempDir(m_prefix);
        ASSERT_FALSE(m_root.empty());
        m_server = m_root + "/server";
        m_game = m_root + "/" + m_gameFolder;
        m_launcher = m_game + "/launcher";
        std::filesystem::create_directories(m_launcher);
    }

    void TearDown() override {
        m_nginx.Stop();
        if (!m_root.empty()) RemoveTree(m_root);
    }

    // A source folder for a published version (root/src/<name>), from path -> content.
    std::string Source(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string dir = m_root + "/src/" + name;
        std::filesystem::create_directories(dir);
        for (const auto& [path, content] : files) EXPECT_TRUE(WriteTestFile(dir + "/" + path, content));
        return dir;
    }

    // The launcher's log.
    std::string Log() const { return ReadTestFile(m_launcher + "/Launch.log"); }

    std::string m_root, m_server, m_game, m_launcher;
    NginxServer m_nginx;

private:
    std::string m_prefix, m_gameFolder;
};
