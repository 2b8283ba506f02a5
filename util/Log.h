#pragma once
// The launcher's log: one line per call appended to "Launch.log" in the current
// folder, opened and closed for every line. Never fails visibly.
#if defined(__GNUC__)
#define VQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define VQ_PRINTF_FORMAT(f, a)
#endif

void WriteLog(const char* format, ...) VQ_PRINTF_FORMAT(1, 2);
