#include "TelemetryFixture.h"

#include "platform/Registry.h"
#include "telemetry/MachineFactsText.h"
#include "util/StringUtil.h"

#include <regex>
#include <set>

namespace {

// Reads past the code under test, straight from the store. A missing value and one of another type
// both come back empty, so a caller that needs to tell them apart must check the size or content.
std::vector<unsigned char> StoredBytes(const std::string& name) {
    std::optional<RegistryValue> v = RegistryRead(RegistryRoot::CurrentUser, DEVICE_ID_KEY_PATH, name);
    if (!v || v->type != RegistryValue::Type::Binary) return {};
    return v->bytes;
}

} // namespace

// Expected values computed with Python: h = 5381; h = ((h * 33) & 0xffffffff) ^ byte.
TEST(PreferenceKeyHash, MatchesTheStoredPreferenceNaming) {
    // Worked by hand for "a": 5381 * 33 = 177573, and 177573 ^ 97 = 177604. The empty key never
    // enters the loop and keeps the start value. The hash is part of the stored value's name, so a
    // change here would make existing ids impossible to find.
    struct Case {
        std::string key;
        std::uint32_t hash;
    } cases[] = {
        {"", 5381u},
        {"a", 177604u},
        {"deviceid", 1602965840u},
        {"\xff\xfe", 5857380u},                         // bytes above 127 are taken unsigned
        {"Screenmanager Resolution Width", 182942802u}, // wraps modulo 2^32
    };
    for (const Case& c : cases) EXPECT_EQ(PreferenceKeyHash(c.key), c.hash) << c.key;
    EXPECT_EQ(PreferenceValueName("deviceid"), "deviceid_h1602965840");
    EXPECT_EQ(std::string(DEVICE_ID_VALUE_NAME), PreferenceValueName("deviceid"));
}

TEST(MachineHash, IsLowerCaseSha1OfAddressThenSerial) {
    // python3 -c "import hashlib; print(hashlib.sha1(b'02-AB-CD-EF-01-9AS4EW 123').hexdigest())"
    EXPECT_EQ(ComputeMachineHash("02-AB-CD-EF-01-9A", "S4EW 123"), "c4736f2f37cf57a452f6e8cd05303befa8ead8e3");
    // One missing fact still gives a hash of the other. With both missing the result is empty, not
    // the SHA-1 of an empty text, so an unknown machine can be told from a known one.
    EXPECT_EQ(ComputeMachineHash("", "QM00001"), "c780a3485d9a5778c55489f294a36bce4ed488e4");
    EXPECT_EQ(ComputeMachineHash("", ""), "");
}

TEST(GuidText, IsRandomVersion4InTheGivenForm) {
    // The set drops repeats, so 50 entries after 50 rounds means no GUID came up twice.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string guid = MakeGuidText();
        ASSERT_TRUE(std::regex_match(guid, std::regex(kGuidPattern))) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST_F(TelemetryTest, AdapterAddressIsTheFirstRealAdapterInNameOrder) {
    VQ_SKIP_ON_WINDOWS("the Windows build asks the system for the machine facts, not a file tree");
    EXPECT_EQ(GetAdapterAddressText(), ""); // no network information at all

    SysFile("sys/class/net/lo/address", "00:00:00:00:00:01\n");    // loopback, by name
    SysFile("sys/class/net/bond0/address", "00:00:00:00:00:00\n"); // no hardware
    SysFile("sys/class/net/dummy_ib/address",
            "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01\n"); // not 6 bytes
    SysFile("sys/class/net/eth1/address", "aa:bb:cc:dd:ee:ff\n");
    ASSERT_TRUE(CreateDirForTest(m_sysRoot + "/sys/class/net/eth0")); // no address file
    SysFile("sys/class/net/eth0b/address", "02:ab:cd:ef:01:9a\n");
    EXPECT_EQ(GetAdapterAddressText(), "02-AB-CD-EF-01-9A");
}

TEST_F(TelemetryTest, DiskSerialComesFromTheFirstDiskThatHasOne) {
    VQ_SKIP_ON_WINDOWS("the Windows build asks the system for the machine facts, not a file tree");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string serial;
    } cases[] = {
        {"none", {{"sys/block/loop0/size", "0\n"}}, ""},
        {"device serial trimmed",
         {{"sys/block/loop0/size", "0\n"}, {"sys/block/sda/device/serial", "  S4EW 123  \n"}},
         "S4EW 123"},
        {"trailing blanks of a good start stay", {{"sys/block/nvme0n1/device/serial", "WD123  \n"}}, "WD123  "},
        {"blank serial skipped for the next disk",
         {{"sys/block/sda/device/serial", "    \n"}, {"sys/block/sdb/serial", "ZX9\n"}},
         "ZX9"},
        {"udev data",
         {{"sys/block/vda/dev", "254:0\n"},
          {"run/udev/data/b254:0", "S:disk/by-id/virtio-QM\nE:ID_SERIAL=Disk_QM00001\nE:ID_SERIAL_SHORT=QM00001\n"}},
         "QM00001"},
        {"bounded to 1023 characters",
         {{"sys/block/sda/device/serial", std::string(2000, 'A') + "\n"}},
         std::string(1023, 'A')},
    };
    for (const Case& c : cases) {
        RemoveTree(m_sysRoot);
        for (const auto& f : c.files) SysFile(f.first, f.second);
        EXPECT_EQ(GetDiskSerialText(), c.serial) << c.name;
    }
}

TEST_F(TelemetryTest, DeviceIdIsCreatedStoredAsBytesAndReused) {
    VQ_SKIP_ON_WINDOWS("the Windows build asks the system for the machine facts, not a file tree");
    SysFile("sys/class/net/eth0/address", "02:ab:cd:ef:01:9a\n");
    SysFile("sys/block/sda/device/serial", "  S4EW 123  \n");

    std::wstring id = GetDeviceId();
    std::string utf8 = WideToUtf8(id);
    const std::string prefix = std::string("UNITYPC\x02") + "c4736f2f37cf57a452f6e8cd05303befa8ead8e3" + "\x02";
    ASSERT_EQ(utf8.compare(0, prefix.size(), prefix), 0) << utf8;
    EXPECT_TRUE(std::regex_match(utf8.substr(prefix.size()), std::regex(kGuidPattern))) << utf8;

    // Stored as exactly the id's bytes: binary, no terminating zero.
    std::vector<unsigned char> stored = StoredBytes(DEVICE_ID_VALUE_NAME);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), utf8);
    EXPECT_EQ(stored.size(), id.size());

    // Later calls read it back, whatever the machine looks like by then.
    RemoveTree(m_sysRoot);
    EXPECT_EQ(GetDeviceId(), id);
    EXPECT_EQ(GetDeviceId(), id);
}

TEST_F(TelemetryTest, DeviceIdWithoutMachineFactsHasAnEmptyHash) {
    VQ_SKIP_ON_WINDOWS("the Windows build asks the system for the machine facts, not a file tree");
    std::string utf8 = WideToUtf8(GetDeviceId());
    EXPECT_TRUE(std::regex_match(utf8, std::regex("UNITYPC\x02\x02" + kGuidPattern))) << utf8;
}

// The facts of the machine the tests run on, read as the launcher reads them.
TEST(MachineFacts, RealMachineGivesTextsOfTheStatedForm) {
    const std::string address = GetAdapterAddressText();
    if (!address.empty()) {
        EXPECT_TRUE(std::regex_match(address, std::regex("[0-9A-F]{2}(-[0-9A-F]{2}){5}"))) << address;
    }
    const std::string serial = GetDiskSerialText();
    EXPECT_LE(serial.size(), 1023u);
    EXPECT_EQ(AcceptSerialText(serial), serial) << "a serial that is not trimmed or starts badly";
}

// Every Windows machine has an adapter address: from ipconfig, or else from a
// sequential UUID. Under wine the disks may give no serial; the address alone
// then makes the hash.
TEST_F(TelemetryTest, WindowsMachineAlwaysGivesAnAddressAndAHash) {
    VQ_SKIP_ON_POSIX("a Linux machine may have no adapter, and its facts come from the system info root");
    const std::string address = GetAdapterAddressText();
    EXPECT_TRUE(std::regex_match(address, std::regex("[0-9A-F]{2}(-[0-9A-F]{2}){5}"))) << "[" << address << "]";
    const std::string serial = GetDiskSerialText();
    RecordProperty("adapter_address", address);
    RecordProperty("disk_serial", serial);

    const std::string hash = ComputeMachineHash(address, serial);
    ASSERT_EQ(hash.size(), 40u);
    const std::string id = WideToUtf8(GetDeviceId());
    EXPECT_TRUE(std::regex_match(id, std::regex("UNITYPC\x02" + hash + "\x02" + kGuidPattern))) << id;
    const std::vector<unsigned char> stored = StoredBytes(DEVICE_ID_VALUE_NAME);
    EXPECT_EQ(std::string(stored.begin(), stored.end()), id);
}

TEST_F(TelemetryTest, StoredIdIsReturnedUnchangedUpTo256Bytes) {
    // 256 bytes is the largest stored id that is accepted. A kept value need not look like an id
    // at all: 256 times 'x' is returned as it is.
    struct Case {
        std::string stored;
        bool kept;
    } cases[] = {
        {"UNITYPC\x02"
         "abc\x02"
         "given",
         true},
        {std::string(256, 'x'), true},
        {std::string(257, 'x'), false}, // cannot be read: replaced
        {std::string(300, 'y'), false},
        {"", false}, // empty counts as missing
    };
    for (const Case& c : cases) {
        // Overwrites what the previous case left, including any id generated there.
        ASSERT_TRUE(StoreBinary(DEVICE_ID_VALUE_NAME, c.stored));
        std::string id = WideToUtf8(GetDeviceId());
        std::vector<unsigned char> after = StoredBytes(DEVICE_ID_VALUE_NAME);
        if (c.kept) {
            EXPECT_EQ(id, c.stored);
        } else {
            EXPECT_EQ(id.compare(0, 8, "UNITYPC\x02"), 0) << id;
            EXPECT_EQ(std::string(after.begin(), after.end()), id) << "new id not stored";
        }
    }
}

TEST_F(TelemetryTest, RegistryReadHelperTypesAndTerminators) {
    // Starts with old text to show that a failed read clears the output instead of leaving it.
    std::wstring out = L"stale";
    EXPECT_EQ(ReadRegistryString("missing", DEVICE_ID_KEY_PATH, out), -1);
    EXPECT_EQ(out, L"");

    // The explicit length 5 is needed, since building the string from the literal alone would stop
    // at the zero. Reading back as text does stop there, giving "ab".
    ASSERT_TRUE(StoreBinary("bin", std::string("ab\0cd", 5)));
    EXPECT_EQ(ReadRegistryString("bin", DEVICE_ID_KEY_PATH, out), VQ_REG_BINARY);
    EXPECT_EQ(out, L"ab");

    ASSERT_TRUE(StoreText("text", "\xe4\xbd\xa0\xe5\xa5\xbd")); // two CJK characters
    EXPECT_EQ(ReadRegistryString("text", DEVICE_ID_KEY_PATH, out), VQ_REG_SZ);
    EXPECT_EQ(out, L"\u4f60\u597d");

    // Wide text is stored as UTF-8 without a terminator, so two characters become the three bytes
    // 76 c3 a9. The key path is a parameter and need not be the device id's.
    ASSERT_TRUE(WriteRegistryString("w", "SOFTWARE\\Other\\Key", L"v\u00e9", VQ_REG_BINARY));
    std::optional<RegistryValue> raw = RegistryRead(RegistryRoot::CurrentUser, "SOFTWARE\\Other\\Key", "w");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(std::string(raw->bytes.begin(), raw->bytes.end()), "v\xc3\xa9");
}

TEST_F(TelemetryTest, UnreadableStoreStillGivesAnIdEachTime) {
    VQ_SKIP_ON_WINDOWS("the Windows store is the registry, not a file that can be made unreadable");
    // The store's folder is a plain file: the store can be neither read nor written.
    ASSERT_TRUE(WriteTestFile(m_dir + "/not-a-folder", "x"));
    SetTestEnv("VQ_REGISTRY_FILE", m_dir + "/not-a-folder/registry.store");

    std::wstring out;
    EXPECT_EQ(ReadRegistryString(DEVICE_ID_VALUE_NAME, DEVICE_ID_KEY_PATH, out), -1);
    EXPECT_FALSE(WriteRegistryString("x", DEVICE_ID_KEY_PATH, L"y", VQ_REG_BINARY));
    std::string first = WideToUtf8(GetDeviceId());
    std::string second = WideToUtf8(GetDeviceId());
    EXPECT_TRUE(std::regex_match(first, std::regex("UNITYPC\x02\x02" + kGuidPattern))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex("UNITYPC\x02\x02" + kGuidPattern))) << second;
    EXPECT_NE(first, second); // nothing stored, so each event computes its own
    EXPECT_EQ(GetGclidField(), L"");
}

TEST_F(TelemetryTest, DamagedStoreGetsANewIdThatIsKept) {
    VQ_SKIP_ON_WINDOWS("the Windows store is the registry, not a file that can be damaged");
    ASSERT_TRUE(WriteTestFile(m_dir + "/registry.store", std::string("\x00\xff garbage\n", 11)));
    std::wstring first = GetDeviceId();
    EXPECT_EQ(WideToUtf8(first).compare(0, 8, "UNITYPC\x02"), 0);
    EXPECT_EQ(GetDeviceId(), first);
}

TEST_F(TelemetryTest, GclidField) {
    EXPECT_EQ(GetGclidField(), L"");
    // An empty click id gives no field at all, not a bare "gclid" prefix. Text and binary values
    // are both accepted.
    ASSERT_TRUE(StoreText(GCLID_VALUE_NAME, ""));
    EXPECT_EQ(GetGclidField(), L"");
    ASSERT_TRUE(StoreText(GCLID_VALUE_NAME, "abc"));
    EXPECT_EQ(GetGclidField(), L"gclid\x02"
                               L"abc");
    ASSERT_TRUE(StoreBinary(GCLID_VALUE_NAME, "Cj0KCQ"));
    EXPECT_EQ(GetGclidField(), L"gclid\x02"
                               L"Cj0KCQ");
}
