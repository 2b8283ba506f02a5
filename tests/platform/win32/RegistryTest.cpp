// The registry on Windows: the three types as the system's own types, a store of the
// test's own in test builds, and the 32-bit view of the local machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "WinTestFolder.h"
#include "platform/Registry.h"
#include "platform/WineRegistry.h"

namespace {

using wintest::Narrow;
using wintest::ScopedEnvironment;
using wintest::Wide;

constexpr auto Number = RegistryValue::OfNumber;
constexpr auto Text = RegistryValue::OfText;

RegistryValue Bytes(std::vector<unsigned char> b) {
    RegistryValue v;
    v.type = RegistryValue::Type::Binary;
    v.bytes = std::move(b);
    return v;
}

const wchar_t kStores[] = L"Software\\QuorventideTestStores";

std::string Unique(const char* what) {
    LARGE_INTEGER tick{};
    QueryPerformanceCounter(&tick);
    return std::string(what) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(tick.QuadPart);
}

// The stores' keys below HKCU\Software\QuorventideTestStores.
std::vector<std::wstring> Stores() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kStores, 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// Each test has a store of its own, found by the key its first write makes and
// removed afterwards.
class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_storeFile = std::make_unique<ScopedEnvironment>("VQ_REGISTRY_FILE", Unique("C:\\tests\\registry-").c_str());
        const std::vector<std::wstring> before = Stores();
        ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\Marker", "m", Number(1)));
        for (const std::wstring& store : Stores()) {
            if (std::find(before.begin(), before.end(), store) == before.end())
                m_store = std::wstring(kStores) + L"\\" + store;
        }
        ASSERT_FALSE(m_store.empty());
        ASSERT_TRUE(RegistryDeleteValue(RegistryRoot::CurrentUser, "Software\\Marker", "m"));
    }
    void TearDown() override {
        if (!m_store.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, m_store.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, kStores); // only when no other test's store is left in it
        m_storeFile.reset();
    }
    // The raw type and bytes of a value in the test's store.
    bool Raw(const wchar_t* root, const std::string& key, const std::string& name, DWORD* type,
             std::vector<BYTE>* data) {
        const std::wstring path = m_store + L"\\" + root + L"\\" + Wide(key);
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), Wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, type, nullptr,
                         &size) != ERROR_SUCCESS)
            return false;
        data->resize(size);
        return RegGetValueW(HKEY_CURRENT_USER, path.c_str(), Wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, type,
                            data->data(), &size) == ERROR_SUCCESS;
    }
    std::unique_ptr<ScopedEnvironment> m_storeFile;
    std::wstring m_store;
};

} // namespace

TEST_F(Win32RegistryTest, TheThreeTypesAreTheSystemsOwnInAStoreOfTheTestsOwn) {
    const auto cu = RegistryRoot::CurrentUser;
    const auto lm = RegistryRoot::LocalMachine;
    const std::string launcher = "Software\\" + Unique("Quorventide") + "\\Launcher";
    const std::string graphics = launcher.substr(0, launcher.rfind('\\')) + "\\Graphics";
    std::vector<unsigned char> raw;
    for (int i = 0; i < 256; ++i) raw.push_back(static_cast<unsigned char>(i));
    struct Case {
        RegistryRoot root;
        std::string key, name;
        RegistryValue value;
        DWORD type;
    } cases[] = {
        {cu, launcher, "DeviceId", Text("3f2a-%41\t end 設備 设备"), REG_SZ},
        {cu, launcher, "Count", Number(0xFFFFFFFFu), REG_DWORD},
        {cu, launcher, "", Text(""), REG_SZ},
        {cu, graphics, "Blob", Bytes(raw), REG_BINARY},
        {cu, graphics, "Empty", Bytes({}), REG_BINARY},
        {lm, launcher, "Count", Number(7), REG_DWORD},
    };
    for (const auto& c : cases) ASSERT_TRUE(RegistryWrite(c.root, c.key, c.name, c.value)) << c.name;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = RegistryRead(c.root, c.key, c.name);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, c.value.type);
        EXPECT_EQ(got->number, c.value.number);
        EXPECT_EQ(got->text, c.value.text);
        EXPECT_EQ(got->bytes, c.value.bytes);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_TRUE(Raw(c.root == cu ? L"HKCU" : L"HKLM", c.key, c.name, &type, &data));
        EXPECT_EQ(type, c.type);
    }
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(Raw(L"HKCU", launcher, "DeviceId", &type, &data));
    EXPECT_EQ(Narrow(reinterpret_cast<const wchar_t*>(data.data())), "3f2a-%41\t end 設備 设备"); // UTF-16 inside

    // Nothing reached the real roots.
    HKEY real = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(launcher).c_str(), 0, KEY_READ, &real), ERROR_SUCCESS);
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(launcher).c_str(), 0, KEY_READ, &real), ERROR_SUCCESS);

    // Names match without regard to case, separators are forgiving, roots are apart.
    std::string spelled = "\\" + launcher + "\\";
    for (char& ch : spelled) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(RegistryRead(cu, spelled, "DEVICEID")->text, "3f2a-%41\t end 設備 设备");
    EXPECT_FALSE(RegistryRead(lm, launcher, "DeviceId").has_value());
    ASSERT_TRUE(RegistryWrite(cu, launcher, "COUNT", Text("x")));
    EXPECT_EQ(RegistryRead(cu, launcher, "Count")->type, RegistryValue::Type::Text);

    const std::string parent = launcher.substr(0, launcher.rfind('\\'));
    EXPECT_EQ(RegistrySubKeys(cu, parent), (std::vector<std::string>{"Graphics", "Launcher"}));
    EXPECT_TRUE(RegistrySubKeys(cu, parent + "\\Nothing").empty());
    EXPECT_FALSE(RegistryWrite(cu, "\\\\", "x", Number(1))); // no key

    EXPECT_TRUE(RegistryDeleteValue(cu, graphics, "blob"));
    EXPECT_FALSE(RegistryDeleteValue(cu, graphics, "blob"));
    EXPECT_FALSE(RegistryRead(cu, graphics, "Blob").has_value());
    EXPECT_TRUE(RegistryRead(cu, graphics, "Empty").has_value());
    EXPECT_FALSE(RegistryStoreDamaged());

    // The wine view is the same registry on Windows.
    EXPECT_EQ(WinePrefixFolder(), "");
    ASSERT_TRUE(WineRegistryWrite(cu, launcher, "ViaWine", Number(9)));
    EXPECT_EQ(RegistryRead(cu, launcher, "ViaWine")->number, 9u);
    EXPECT_EQ(WineRegistryRead(cu, launcher, "DeviceId")->text, "3f2a-%41\t end 設備 设备");
    EXPECT_EQ(WineRegistrySubKeys(cu, parent), RegistrySubKeys(cu, parent));
}

// Without the variable the real roots serve, and a value a 32-bit installer put
// under the local machine (its 32-bit view) is read, its key listed once.
TEST(Win32RegistryRealRootsTest, TheMachinesThirtyTwoBitViewIsRead) {
    ScopedEnvironment noStore("VQ_REGISTRY_FILE", nullptr);
    const std::string name = Unique("QuorventideTest-");
    const std::wstring key = L"Software\\" + Wide(name);
    HKEY created = nullptr;
    const LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                      nullptr, &created, nullptr);
    if (r == ERROR_ACCESS_DENIED) GTEST_SKIP() << "the local machine's keys need an administrator";
    ASSERT_EQ(r, ERROR_SUCCESS);
    const wchar_t text[] = L"Runtime (x86) 設定";
    ASSERT_EQ(RegSetValueExW(created, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    RegCloseKey(created);

    const auto found = RegistryRead(RegistryRoot::LocalMachine, "Software\\" + name, "DisplayName");
    const std::vector<std::string> keys = RegistrySubKeys(RegistryRoot::LocalMachine, "Software");
    // The 64-bit view goes first when both have the value.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::LocalMachine, "Software\\" + name, "DisplayName", Text("Runtime (x64)")));
    const auto both = RegistryRead(RegistryRoot::LocalMachine, "Software\\" + name, "DisplayName");
    const std::vector<std::string> keysOfBoth = RegistrySubKeys(RegistryRoot::LocalMachine, "Software");

    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->text, "Runtime (x86) 設定");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), name), 1);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->text, "Runtime (x64)");
    EXPECT_EQ(std::count(keysOfBoth.begin(), keysOfBoth.end(), name), 1);

    // The current user's root is the real one too.
    ASSERT_TRUE(RegistryWrite(RegistryRoot::CurrentUser, "Software\\" + name, "Seen", Number(1)));
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"Seen", RRF_RT_REG_DWORD, nullptr, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}
