// Modules loaded from their bytes: each is its own, however many are loaded one after
// the other, and bytes that are no module are refused with a reason.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/FileIo.h"
#include "platform/LoadableModule.h"

namespace {

void* LoadFile(const char* path, std::string& error) {
    std::string bytes;
    EXPECT_TRUE(ReadFileLimited(path, 16 << 20, bytes)) << path;
    return LoadModuleFromBytes(
        "vq-test-module", "the test module", [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, error);
}

int NumberOf(void* module) {
    auto number = reinterpret_cast<int (*)()>(::dlsym(module, "vq_test_module_number"));
    return number != nullptr ? number() : -1;
}

TEST(LoadableModule, ModulesLoadedOneAfterTheOtherAreEachTheirOwn) {
    std::string error;
    void* one = LoadFile(VQ_TEST_MODULE1, error);
    ASSERT_NE(nullptr, one) << error;
    void* two = LoadFile(VQ_TEST_MODULE2, error);
    ASSERT_NE(nullptr, two) << error;
    EXPECT_EQ(1, NumberOf(one));
    EXPECT_EQ(2, NumberOf(two));

    error.clear();
    EXPECT_EQ(nullptr,
              LoadModuleFromBytes(
                  "vq-test-module", "the test module", [](int fd) { return WriteAll(fd, "not a module", 12); }, error));
    EXPECT_NE(std::string::npos, error.find("cannot load the test module")) << error;
}

} // namespace
