#pragma once
// Subcommands of vqpublish. Each one lives in its own .cpp file and registers itself
// with a file-scope object:
//
//   static int RunFoo(int argc, char** argv);
//   static SubcommandRegistration g_foo("foo", "one line shown by --help", RunFoo);
//
// main() dispatches by name. run receives argv[0] = the subcommand's name and the
// arguments after it; it returns the process's exit code (0 success, 1 bad input or
// failure, 2 usage error). "--help" or "-h" among the arguments asks for its help.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SubcommandRegistration {
    SubcommandRegistration(const char* name, const char* summary, int (*run)(int argc, char** argv));
};

struct Subcommand {
    std::string name;
    std::string summary;
    int (*run)(int argc, char** argv);
};

// Every registered subcommand, sorted by name.
std::vector<Subcommand> RegisteredSubcommands();

// A small command-line reader shared by the subcommands: options start with "--"
// and may take one value ("--out PATH" or "--out=PATH"); everything else is positional.
class PublishArgs {
public:
    // valueOptions: the names (without "--") of the options that take a value;
    // flagOptions: those that do not. "--help"/"-h" are always known.
    PublishArgs(int argc, char** argv, std::vector<std::string> valueOptions, std::vector<std::string> flagOptions);

    // False after an unknown option or a value option without its value; Error()
    // then says which.
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    bool Help() const { return m_help; }

    bool Has(const std::string& name) const;
    // The last value given for name, or fallback.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    // Every value given for name, in order (for repeatable options).
    std::vector<std::string> Values(const std::string& name) const;
    const std::vector<std::string>& Positional() const { return m_positional; }

private:
    std::vector<std::string> m_valueOptions, m_flagOptions, m_positional;
    std::vector<std::pair<std::string, std::string>> m_values;
    std::string m_error;
    bool m_help = false;
};

// Prints "vqpublish <sub>: <message>" on standard error; returns 1 for use as
// "return PublishError(...)".
int PublishError(const std::string& subcommand, const std::string& message);

// The opening every subcommand shares: with --help, help() prints and the result is 0;
// after a bad command line, the error (PublishError, pointing at --help) and 1;
// otherwise nothing, and the subcommand goes on:
//   if (auto done = HelpOrBadLine(args, "sign", SignHelp)) return *done;
std::optional<int> HelpOrBadLine(const PublishArgs& args, const std::string& subcommand,
                                 const std::function<void()>& help);
