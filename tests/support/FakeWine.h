#pragma once
// A wine prefix made by a test, and a recording "wine" first in PATH. The prefix's
// registry files are written by the test as wine saves them; every run of "wine" is
// recorded (one argument a line) and answered by the script: "wine reg ..." exits
// with FakeWine::SetRegExit's code; any other run starts the program given to
// RunWindowsProgramsAs in place of the Windows program (its argv[0] is the Windows
// program's path), or does nothing. WINEPREFIX, PATH and the script's settings are
// restored when the object goes.
#include <map>
#include <string>
#include <vector>

class FakeWine {
public:
    // folder: an existing temporary folder of the test; "prefix" and "bin" are made in it.
    explicit FakeWine(const std::string& folder);
    ~FakeWine();
    FakeWine(const FakeWine&) = delete;
    FakeWine& operator=(const FakeWine&) = delete;

    const std::string& Prefix() const { return m_prefix; }
    // Writes "system.reg" or "user.reg" with wine's first line and the given body.
    void WriteSystemReg(const std::string& body) const;
    void WriteUserReg(const std::string& body) const;
    void SetRegExit(int code) const;
    void RunWindowsProgramsAs(const std::string& nativeProgram) const;
    // Each run of "wine" so far: its arguments.
    std::vector<std::vector<std::string>> Calls() const;

private:
    void Remember(const char* name);
    std::string m_folder, m_prefix, m_bin, m_log;
    std::map<std::string, std::pair<bool, std::string>> m_oldEnv;
};
