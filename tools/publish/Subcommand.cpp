/*
 * Keeps the table of subcommands and reads their command lines. Registration objects fill the
 * table during static construction, before main() copies it out to find a name and call its run
 * function. A subcommand then builds a PublishArgs, which sorts the arguments in one pass into
 * named values, positionals, a help flag and the first error, and passes it to HelpOrBadLine
 * before using the values. The parser itself prints nothing and does not stop at an error.
 */
#include "tools/publish/Subcommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {
// Function-local so that registrations from other files' static objects never see
// an unconstructed table, whatever order the linker puts them in.
std::map<std::string, Subcommand>& Table() {
    static std::map<std::string, Subcommand> table;
    return table;
}
} // namespace

SubcommandRegistration::SubcommandRegistration(const char* name, const char* summary,
                                               int (*run)(int argc, char** argv)) {
    // A null summary becomes an empty one, but name must not be null. A second registration under
    // the same name replaces the first.
    Table()[name] = Subcommand{name, summary ? summary : "", run};
}

std::vector<Subcommand> RegisteredSubcommands() {
    std::vector<Subcommand> list;
    for (const auto& [name, sub] : Table()) list.push_back(sub);
    return list;
}

PublishArgs::PublishArgs(int argc, char** argv, std::vector<std::string> valueOptions,
                         std::vector<std::string> flagOptions)
    : m_valueOptions(std::move(valueOptions)), m_flagOptions(std::move(flagOptions)) {
    auto known = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument and a lone "-" count as positional, as does everything after "--".
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            m_positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            m_help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            // Only the first error is kept, and the loop goes on so that a later --help is still
            // seen.
            if (m_error.empty()) m_error = "unknown option " + arg;
            continue;
        }
        std::string name = arg.substr(2), value;
        bool inlineValue = false;
        // Splits at the first '=', so "--out=a=b" gives out the value "a=b", and "--out=" gives it
        // an empty one.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (known(m_valueOptions, name)) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    if (m_error.empty()) m_error = "option --" + name + " needs a value";
                    continue;
                }
                // The next argument is taken whatever it looks like: in "--sign --help", "--help"
                // becomes the value of sign.
                value = argv[++i];
            }
            m_values.emplace_back(name, value);
        } else if (known(m_flagOptions, name) && !inlineValue) {
            m_values.emplace_back(name, "");
        } else if (m_error.empty()) {
            m_error = "unknown option --" + name;
        }
    }
}

bool PublishArgs::Has(const std::string& name) const {
    return std::any_of(m_values.begin(), m_values.end(), [&](const auto& v) { return v.first == name; });
}

std::string PublishArgs::Value(const std::string& name, const std::string& fallback) const {
    for (auto it = m_values.rbegin(); it != m_values.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

std::vector<std::string> PublishArgs::Values(const std::string& name) const {
    std::vector<std::string> list;
    for (const auto& v : m_values)
        if (v.first == name) list.push_back(v.second);
    return list;
}

int PublishError(const std::string& subcommand, const std::string& message) {
    std::fprintf(stderr, "vqpublish %s: %s\n", subcommand.c_str(), message.c_str());
    return 1;
}

std::optional<int> HelpOrBadLine(const PublishArgs& args, const std::string& subcommand,
                                 const std::function<void()>& help) {
    // Help is tested before errors, so a line with both a mistake and --help prints the help and
    // returns 0.
    if (args.Help()) {
        help();
        return 0;
    }
    if (!args.Ok()) return PublishError(subcommand, args.Error() + " (see --help)");
    return std::nullopt;
}
