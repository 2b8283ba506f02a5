// The launcher's executable needs no GUI or network library and carries the window
// in a module of its own, which the copy loads; a missing or damaged module ends the
// copy with a reason in the log.
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "LaunchSupport.h"
#include "app/start/WindowModule.h"
#include "controls/SkinResources.h"
#include "platform/FileIo.h"

namespace {

// The dynamic section of an ELF file as readelf prints it.
std::string ReadElfDynamic(const QString& path) {
    QProcess p;
    p.start("readelf", {"-d", "--wide", path});
    if (!p.waitForFinished(20000)) return {};
    return p.readAllStandardOutput().toStdString();
}

// A small ELF file: its header, a name table, one section of payload bytes called
// ".vqwindow" and the section table at the end.
struct ElfImage {
    std::vector<char> bytes;
    Elf64_Ehdr header{};
    Elf64_Shdr sections[3]{};

    ElfImage() {
        const std::string names = std::string("\0.shstrtab\0.vqwindow\0", 21);
        const std::string payload = "\x7f"
                                    "ELF the module";
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = 3;
        header.e_shstrndx = 1;
        sections[1].sh_name = 1;
        sections[1].sh_type = SHT_STRTAB;
        sections[1].sh_offset = sizeof(Elf64_Ehdr);
        sections[1].sh_size = names.size();
        sections[2].sh_name = 11;
        sections[2].sh_type = SHT_PROGBITS;
        sections[2].sh_offset = sizeof(Elf64_Ehdr) + names.size();
        sections[2].sh_size = payload.size();
        header.e_shoff = sizeof(Elf64_Ehdr) + names.size() + payload.size();
        bytes.assign(header.e_shoff, '\0');
        std::memcpy(bytes.data() + sections[1].sh_offset, names.data(), names.size());
        std::memcpy(bytes.data() + sections[2].sh_offset, payload.data(), payload.size());
    }

    std::string Write(const std::string& path) const {
        std::vector<char> file = bytes;
        std::memcpy(file.data(), &header, sizeof header);
        const char* table = reinterpret_cast<const char*>(sections);
        file.insert(file.end(), table, table + sizeof sections);
        QFile out(QString::fromStdString(path));
        if (!out.open(QIODevice::WriteOnly)) return {};
        out.write(file.data(), static_cast<qint64>(file.size()));
        return path;
    }
};

// The copy of the launcher in folder, changed by objcopy with args, run as the copy
// (window closing after exitAfterMs): its exit code, -1 when it did not end.
int RunChangedCopy(const LauncherFolder& folder, const QStringList& args, int exitAfterMs) {
    QProcess objcopy;
    objcopy.setWorkingDirectory(folder.path);
    objcopy.start("objcopy", args + QStringList{folder.File("Launch.bin")});
    if (!objcopy.waitForFinished(20000) || objcopy.exitCode() != 0) {
        ADD_FAILURE() << "objcopy: " << objcopy.readAllStandardError().toStdString();
        return -1;
    }
    QProcess copy;
    copy.setProgram(folder.File("Launch.bin"));
    copy.setArguments({"-runbin"});
    copy.setWorkingDirectory(folder.path);
    copy.setProcessEnvironment(LauncherEnvironment(folder, exitAfterMs));
    copy.start();
    if (!copy.waitForFinished(20000)) return -1;
    return copy.exitCode();
}

} // namespace

TEST(WindowModule, TheInstalledLauncherNeedsOnlyTheRuntimesAndCarriesTheWindow) {
    const std::string dynamic = ReadElfDynamic(VQ_LAUNCHER_PATH);
    ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
    for (const char* library : {"libQt6", "libcurl", "libcrypto++", "libzip", "liblzma", "libz.so"})
        EXPECT_EQ(dynamic.find(library), std::string::npos) << library << " in\n" << dynamic;

    // The window needs the GUI; libcurl it opens when it first downloads.
    const std::string window = ReadElfDynamic(VQ_WINDOW_MODULE_PATH);
    EXPECT_NE(window.find("libQt6Widgets"), std::string::npos) << window;
    EXPECT_EQ(window.find("libcurl"), std::string::npos) << window;

    UniqueFd launcher(::open(VQ_LAUNCHER_PATH, O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(launcher);
    ElfSection section;
    std::string error;
    ASSERT_TRUE(FindElfSection(launcher.Get(), kWindowModuleSection, section, error)) << error;
    char magic[SELFMAG] = {};
    ASSERT_EQ(SELFMAG, ::pread(launcher.Get(), magic, SELFMAG, static_cast<off_t>(section.offset)));
    EXPECT_EQ(0, std::memcmp(magic, ELFMAG, SELFMAG));
    // And the copy can load it.
    EXPECT_NE(LoadWindowModule(VQ_LAUNCHER_PATH, error), nullptr) << error;

    // The skin beside it, in the resource compiler's binary form, on a page of its own
    // so that its pictures are drawn from the mapping in place.
    ElfSection skin;
    ASSERT_TRUE(FindElfSection(launcher.Get(), kSkinSection, skin, error)) << error;
    EXPECT_EQ(0u, skin.offset % 4096);
    char rcc[4] = {};
    ASSERT_EQ(4, ::pread(launcher.Get(), rcc, 4, static_cast<off_t>(skin.offset)));
    EXPECT_EQ(0, std::memcmp(rcc, "qres", 4));
}

// A copy whose skin was cut out or damaged still shows its window, without the
// skin, and says why in its log.
TEST(WindowModule, ACopyWithoutItsSkinShowsTheWindowAndSaysWhy) {
    const struct {
        const char* name;
        QStringList objcopy;
        const char* logged;
    } cases[] = {
        {"cut out", {"--remove-section", ".vqskin"}, "the skin cannot be read: no section .vqskin"},
        {"damaged", {"--update-section", ".vqskin=notaskin"}, "the skin cannot be read: damaged section"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherFolder folder("Launch.bin");
        folder.Write("notaskin", "qres these bytes are no skin");
        EXPECT_EQ(0, RunChangedCopy(folder, c.objcopy, 300));
        const QString log = folder.Read("Launch.log");
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_TRUE(log.contains("LoadSkinBitmap 130 failed")) << log.toStdString();
    }
}

TEST(WindowModule, SectionsOfDamagedFilesAreRefusedWithAReason) {
    LauncherFolder folder("unused");
    const std::string path = folder.File("image").toStdString();
    const struct {
        const char* name;
        void (*damage)(ElfImage&);
        const char* reason; // empty: the section is found
    } cases[] = {
        {"sound", [](ElfImage&) {}, ""},
        {"not ELF", [](ElfImage& e) { e.header.e_ident[1] = 'X'; }, "not an ELF file"},
        {"32-bit", [](ElfImage& e) { e.header.e_ident[EI_CLASS] = ELFCLASS32; }, "not a 64-bit ELF file"},
        {"table past the end", [](ElfImage& e) { e.header.e_shoff += 1; }, "damaged section table"},
        {"name table index", [](ElfImage& e) { e.header.e_shstrndx = 3; }, "damaged section table"},
        {"no sections", [](ElfImage& e) { e.header.e_shnum = 0; }, "damaged section table"},
        {"names past the end", [](ElfImage& e) { e.sections[1].sh_size = 1 << 30; }, "damaged section names"},
        {"name past the names", [](ElfImage& e) { e.sections[2].sh_name = 4000; }, "no section .vqwindow"},
        {"payload past the end", [](ElfImage& e) { e.sections[2].sh_size = ~0ull; }, "damaged section"},
        {"payload without bytes", [](ElfImage& e) { e.sections[2].sh_type = SHT_NOBITS; }, "damaged section"},
        {"other name", [](ElfImage& e) { e.sections[2].sh_name = 1; }, "no section .vqwindow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ElfImage image;
        c.damage(image);
        ASSERT_EQ(path, image.Write(path));
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        ElfSection section;
        std::string error;
        const bool found = FindElfSection(file.Get(), kWindowModuleSection, section, error);
        EXPECT_EQ(found, *c.reason == '\0') << error;
        if (found) {
            EXPECT_EQ(image.sections[2].sh_offset, section.offset);
            EXPECT_EQ(image.sections[2].sh_size, section.size);
        } else {
            EXPECT_EQ(c.reason, error);
        }
    }
    // Not even a regular file.
    UniqueFd folderFd(::open(folder.path.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ElfSection section;
    std::string error;
    EXPECT_FALSE(FindElfSection(folderFd.Get(), kWindowModuleSection, section, error));
    EXPECT_EQ("not a regular file", error);
}

// A copy whose module was cut out, or replaced by bytes that are no library, ends
// at once with exit code 1 and the reason in its log, without a window.
TEST(WindowModule, ACopyWithoutAUsableModuleEndsWithTheReasonInTheLog) {
    const struct {
        const char* name;
        QStringList objcopy;
        const char* logged;
    } cases[] = {
        {"cut out", {"--remove-section", ".vqwindow"}, "the window cannot be shown: no section .vqwindow"},
        {"not a library", {"--update-section", ".vqwindow=notalibrary"}, "cannot load the window module"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherFolder folder("Launch.bin");
        folder.Write("notalibrary", "these bytes are no module");
        EXPECT_EQ(1, RunChangedCopy(folder, c.objcopy, 2000));
        const QString log = folder.Read("Launch.log");
        EXPECT_TRUE(log.contains(StartLine(1))) << log.toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
    }
}
