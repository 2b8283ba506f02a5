#pragma once
// A Windows program gets one command line and splits it into its arguments itself,
// by the rules of its C runtime (those of CommandLineToArgvW). The line is built so
// that those rules give back exactly the arguments the caller passed.
#include <string>
#include <vector>

// One argument as it must stand on the line: as it is when it holds no blank, tab or
// quote and is not empty; else in quotes, with a quote inside escaped by a backslash
// and the backslashes right before a quote (or before the closing one) doubled.
std::wstring QuoteArgument(const std::wstring& argument);

// The whole line: the program (its name is read up to the next quote, without
// escapes, so it is always quoted whole) and each argument quoted as above.
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args);
