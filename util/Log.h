#pragma once
// The launcher's log: one line per call appended to "Launch.log" in the current
// folder, opened and closed for every line. Never fails visibly. Nothing goes to
// standard output unless VQ_LOG_STDOUT is set (and not "0"); then each message is
// copied there as well.
#if defined(__GNUC__)
#define VQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define VQ_PRINTF_FORMAT(f, a)
#endif

void WriteLog(const char* format, ...) VQ_PRINTF_FORMAT(1, 2);

// The two forms of a line that names where it was written:
//   VQ_LOG("text %d", n)        -> "FILE=<source>,LINE=<line> ,text <n>"
//   VQ_LOG_SPACED("text %d", n) -> "FILE =<source>, Line =<line>,text <n>"
// The format must be a string literal.
#define VQ_LOG(format, ...) WriteLog("FILE=%s,LINE=%d ," format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VQ_LOG_SPACED(format, ...) WriteLog("FILE =%s, Line =%d," format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
