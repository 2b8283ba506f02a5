/*
 * Lets a test play wine: a bash script named "wine" comes first in PATH, and WINEPREFIX points at
 * a folder whose registry files the test writes. Object and script talk only through environment
 * variables and one log file, so SetRegExit and RunWindowsProgramsAs affect the runs started after
 * them. Calls turns the log back into argument lists, and the destructor restores the environment.
 */
#include "support/FakeWine.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/TestServers.h"

namespace {

// Arguments one a line, each run closed by a line "--end--".
const char* const kScript = R"(#!/bin/bash
for a in "$@"; do printf '%s\n' "$a" >> "$FAKE_WINE_LOG"; done
printf -- '--end--\n' >> "$FAKE_WINE_LOG"
if [ "$1" = reg ]; then exit "${FAKE_WINE_REG_EXIT:-0}"; fi
if [ -n "$FAKE_WINE_RUNS" ]; then program=$1; shift; exec -a "$program" "$FAKE_WINE_RUNS" "$@"; fi
exit 0
)";

const char* const kRegHeader = "WINE REGISTRY Version 2\n";

} // namespace

FakeWine::FakeWine(const std::string& folder)
    : m_folder(folder), m_prefix(folder + "/prefix"), m_bin(folder + "/bin"), m_log(folder + "/wine-calls.txt") {
    // The old values must be saved before the first setenv below, or the destructor would restore
    // the test's own settings.
    for (const char* name : {"WINEPREFIX", "PATH", "FAKE_WINE_LOG", "FAKE_WINE_REG_EXIT", "FAKE_WINE_RUNS"}) {
        Remember(name);
    }
    WriteTestFile(m_bin + "/wine", kScript);
    chmod((m_bin + "/wine").c_str(), 0755);
    mkdir(m_prefix.c_str(), 0755);
    setenv("WINEPREFIX", m_prefix.c_str(), 1);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the new folder, so that other programs are still found.
    setenv("PATH", (m_bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("FAKE_WINE_LOG", m_log.c_str(), 1);
    // Without these two the script's defaults hold: "wine reg" exits with 0 and other runs do
    // nothing.
    unsetenv("FAKE_WINE_REG_EXIT");
    unsetenv("FAKE_WINE_RUNS");
}

FakeWine::~FakeWine() {
    for (auto& [name, value] : m_oldEnv) {
        if (value.first)
            setenv(name.c_str(), value.second.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

void FakeWine::Remember(const char* name) {
    const char* value = std::getenv(name);
    // The flag tells an unset variable from an empty one, since the destructor must unset the
    // first and set the second.
    m_oldEnv[name] = {value != nullptr, value ? value : ""};
}

void FakeWine::WriteSystemReg(const std::string& body) const {
    WriteTestFile(m_prefix + "/system.reg", kRegHeader + body);
}

void FakeWine::WriteUserReg(const std::string& body) const {
    WriteTestFile(m_prefix + "/user.reg", kRegHeader + body);
}

void FakeWine::SetRegExit(int code) const {
    setenv("FAKE_WINE_REG_EXIT", std::to_string(code).c_str(), 1);
}

void FakeWine::RunWindowsProgramsAs(const std::string& nativeProgram) const {
    setenv("FAKE_WINE_RUNS", nativeProgram.c_str(), 1);
}

std::vector<std::vector<std::string>> FakeWine::Calls() const {
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> current;
    const std::string text = ReadTestFile(m_log);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only a closed run is returned; arguments after the last "--end--" are left out. An
        // argument that holds a newline comes back as several entries.
        if (line == "--end--") {
            calls.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return calls;
}
