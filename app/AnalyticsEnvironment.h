#pragma once
// Run-time replacement of the analytics service's address, for operators and tests:
// the environment variable VQ_ANALYTICS_BASE_URL, read once at start-up, takes the
// place of the address built into the launcher. The app key is never replaced.
#include <string>

// Name of the environment variable.
extern const char* const ANALYTICS_BASE_URL_VARIABLE;

// True for "http://host" or "https://host" with an optional port: no path, query,
// user part, trailing slash, blank or control character.
bool IsUsableAnalyticsBaseUrl(const std::string& url);

// Reads the variable once; a usable value replaces the base URL of every later
// upload (and is logged), an unusable one is logged and ignored. True when replaced.
bool ApplyAnalyticsBaseUrlFromEnvironment();
