// The trace channel's Unix socket and its viewer (tools/trace): the Linux build's own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "download/DebugTrace.h"
#include "support/TestServers.h"

// A record reaches a viewer byte for byte; without a viewer nothing happens, and a
// viewer that comes later is found.
TEST(FerretTraceTest, RecordsReachTheViewerSocket) {
    const std::string runtime = MakeTempDir("vqrun-");
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    FERRET::DebugTrace(0, 0, "nobody listens %d", 1);
    const std::string path = FERRET::TraceSocketPath();
    ASSERT_EQ(path, runtime + "/quorventide/vqtrace.sock");
    int viewer = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(viewer, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(viewer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{2, 0};
    setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    FERRET::DebugTrace(3, 1, "OnFerretWorkOver[%d] [%d,%d)", 0, 0, 0);
    char buffer[4096];
    ssize_t got = recv(viewer, buffer, sizeof buffer, 0);
    const std::string expected =
        std::string("\x01\x03\x01\x00", 4) + "OnFerretWorkOver[0] [0,0)" + std::string(5, '\0');
    ASSERT_EQ(got, static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), expected);
    EXPECT_EQ(expected.size(), std::strlen("OnFerretWorkOver[0] [0,0)") + 9);

    // The viewer goes (a record meanwhile goes nowhere) and another comes: the next
    // record finds the new one.
    close(viewer);
    unlink(path.c_str());
    FERRET::DebugTrace(0, 0, "lost");
    viewer = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(viewer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    FERRET::DebugTrace(0, 2, "again");
    got = recv(viewer, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              std::string("\x01\x00\x02\x00", 4) + "again" + std::string(5, '\0'));
    close(viewer);

    if (old) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    RemoveTree(runtime);
}

// The viewer prints each record with its source and level.
TEST(FerretTraceTest, TheViewerPrintsRecords) {
    const std::string runtime = MakeTempDir("vqrun-");
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string command =
        std::string("timeout 20 ") + VQ_BINARY_DIR + "/tools/trace/vqtrace --count 2 2>/dev/null";
    FILE* viewer = popen(command.c_str(), "r");
    ASSERT_NE(viewer, nullptr);
    struct stat st {};
    for (int i = 0; i < 500 && stat(FERRET::TraceSocketPath().c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    FERRET::DebugTrace(0, 1, "Ferret Over:%d", 0);
    FERRET::DebugTrace(2, 0, "BeginTickCount: %u", 42u);
    std::string output;
    char line[256];
    while (fgets(line, sizeof line, viewer)) output += line;
    EXPECT_EQ(pclose(viewer), 0);
    EXPECT_EQ(output, "[0 1] Ferret Over:0\n[2 0] BeginTickCount: 42\n");
    if (old) {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    } else {
        unsetenv("XDG_RUNTIME_DIR");
    }
    RemoveTree(runtime);
}
