// The launcher that vqpublish publishes must show its window: "tree --launcher" and
// "check" take the real built Launcher and refuse copies of it whose window module or
// skin section objcopy damaged or cut out, or whose module a byte makes unloadable;
// both read the file and never run it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RepairTestSupport.h"
#include "platform/ElfSection.h"
#include "platform/FileIo.h"
#include "platform/LauncherImage.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace {
// The window module section of the executable at path.
ElfSection ModuleSection(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ElfSection section;
    std::string error;
    EXPECT_TRUE(file && FindElfSection(file.Get(), kWindowModuleSection, section, error)) << error;
    return section;
}

// Overwrites bytes of the module carried in the executable at path, at offset in it.
void PatchModule(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    std::string whole = ReadTestFile(path);
    const std::uint64_t at = ModuleSection(path).offset + offset;
    ASSERT_LE(at + bytes.size(), whole.size());
    whole.replace(at, bytes.size(), bytes);
    ASSERT_TRUE(WriteTestFile(path, whole));
}

// The offset in the module of the entry's name (its dynamic string, before the
// symbol table's names).
std::uint64_t EntryNameOffset(const std::string& path) {
    const ElfSection section = ModuleSection(path);
    const std::string module = ReadTestFile(path).substr(section.offset, section.size);
    const std::size_t at = module.find(std::string(kWindowModuleEntry) + '\0');
    EXPECT_NE(at, std::string::npos);
    return at;
}

void Objcopy(const std::vector<std::string>& args, const std::string& path) {
    std::vector<std::string> all = args;
    all.push_back(path);
    ProgramResult r = RunProgram("objcopy", all, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

struct Damage {
    const char* name;
    std::function<void(const std::string& exe, const std::string& dir)> make;
    const char* why; // the reason named
};

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> damages = {
        {"window module overwritten with garbage",
         [](const std::string& exe, const std::string& dir) {
             ASSERT_TRUE(WriteTestFile(dir + "/garbage", std::string(4096, '\x5a')));
             Objcopy({"--update-section", std::string(kWindowModuleSection) + "=" + dir + "/garbage"}, exe);
         },
         "window module section: not an ELF file"},
        {"window module cut out",
         [](const std::string& exe, const std::string&) {
             Objcopy({"--remove-section", kWindowModuleSection}, exe);
         },
         "window module section: no section .vqwindow"},
        {"window module cut short",
         [](const std::string& exe, const std::string& dir) {
             ProgramResult out =
                 RunProgram("objcopy",
                            {"--dump-section", std::string(kWindowModuleSection) + "=" + dir + "/module.so", exe,
                             dir + "/scratch"},
                            60000);
             ASSERT_EQ(out.exitCode, 0) << out.err;
             const std::string module = ReadTestFile(dir + "/module.so");
             // Its headers whole, its code and data not (a cut in what only the tools
             // read, its debugging sections, would leave it loadable).
             ASSERT_GT(module.size(), 1u << 20);
             ASSERT_TRUE(WriteTestFile(dir + "/half.so", module.substr(0, 1u << 16)));
             Objcopy({"--update-section", std::string(kWindowModuleSection) + "=" + dir + "/half.so"}, exe);
         },
         "window module section: a segment outside the module"},
        {"window module for another machine",
         [](const std::string& exe, const std::string&) { PatchModule(exe, 18, std::string("\x28\x00", 2)); },
         "window module section: not an ELF file for this machine"},
        {"window module without its entry",
         [](const std::string& exe, const std::string&) { PatchModule(exe, EntryNameOffset(exe), "X"); },
         "window module section: does not export VqLauncherWindowMain"},
        {"skin overwritten with garbage",
         [](const std::string& exe, const std::string& dir) {
             ASSERT_TRUE(WriteTestFile(dir + "/notaskin", "not a skin, not at all"));
             Objcopy({"--update-section", std::string(kSkinSection) + "=" + dir + "/notaskin"}, exe);
         },
         "skin section: no sound resource header"},
        {"skin cut out",
         [](const std::string& exe, const std::string&) {
             Objcopy({"--remove-section", kSkinSection}, exe);
         },
         "skin section: no section .vqskin"},
    };
    return damages;
}

class LauncherPublish : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("vqlauncherpub-");
        ASSERT_FALSE(m_dir.empty());
        ASSERT_TRUE(WriteTestFile(m_dir + "/g1/a.txt", "one") && WriteTestFile(m_dir + "/g2/a.txt", "two"));
        m_launcher = m_dir + "/launcher";
        ASSERT_TRUE(WriteTestFile(m_launcher + "/" + kLauncherExecutableName, ReadTestFile(VQ_LAUNCHER_PATH)));
        ASSERT_TRUE(WriteTestFile(m_launcher + "/LauncherNotes.txt", "notes"));
    }
    void TearDown() override {
        m_nginx.Stop();
        RemoveTree(m_dir);
    }

    ProgramResult Tree(const std::string& out) {
        return RunPublish({"tree", "--out", out, "--launcher", m_launcher, "--launcher-version", "5",
                           "1.0=" + m_dir + "/g1", "1.1=" + m_dir + "/g2"});
    }

    std::string m_dir, m_launcher;
    NginxServer m_nginx;
};
} // namespace

TEST_F(LauncherPublish, TheRealLauncherIsTakenAndDamagedCopiesAreRefusedByTree) {
    ProgramResult real = Tree(m_dir + "/real");
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_EQ(ReadTestFile(m_dir + "/real/LauncherVersion/Launcher_5/Launcher.exe"), ReadTestFile(VQ_LAUNCHER_PATH));
    EXPECT_EQ(CheckLauncherExecutable(VQ_LAUNCHER_PATH), "");
    const std::string exe = m_launcher + "/" + kLauncherExecutableName;
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(WriteTestFile(exe, ReadTestFile(VQ_LAUNCHER_PATH)));
        d.make(exe, m_dir);
        RemoveTree(m_dir + "/refused");
        ProgramResult r = Tree(m_dir + "/refused");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("bad launcher " + exe + ": " + d.why), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(m_dir + "/refused")) << "the refused tree was written";
    }
}

TEST_F(LauncherPublish, CheckNamesABadLauncherServedWithItsRightMd5) {
    ASSERT_EQ(Tree(m_dir + "/tree").exitCode, 0);
    std::string error;
    ASSERT_TRUE(m_nginx.Start(m_dir + "/tree", &error)) << error;
    ProgramResult clean = RunPublish({"check", m_nginx.BaseUrl() + "/"});
    EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    // The launcher is checked whatever the sample holds.
    ProgramResult sampled = RunPublish({"check", "--sample", "0", m_nginx.BaseUrl() + "/"});
    EXPECT_EQ(sampled.exitCode, 0) << sampled.out;

    const std::string folder = m_dir + "/tree/LauncherVersion/Launcher_5";
    const std::string exe = folder + "/" + kLauncherExecutableName;
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(WriteTestFile(exe, ReadTestFile(VQ_LAUNCHER_PATH)));
        d.make(exe, m_dir);
        // A manifest that names the damaged bytes: only the launcher check can see it.
        ASSERT_EQ(RunPublish({"manifest", "--version", "5", folder}).exitCode, 0);
        ProgramResult r = RunPublish({"check", "--sample", "0", m_nginx.BaseUrl() + "/"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("bad launcher: " + m_nginx.BaseUrl() + "/LauncherVersion/Launcher_5/Launcher.exe: "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(std::string("found ") + d.why), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" 1 problem, "), std::string::npos) << r.out;
    }
}
