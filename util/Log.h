#pragma once
// The launcher's log: one line per call appended to "Launch.log" in the current
// folder, opened and closed for every line. Never fails visibly. Nothing goes to
// standard output unless VQ_LOG_STDOUT is set (and not "0"); then each message is
// copied there as well. A tool directs the lines elsewhere with SetLogTarget.
#if defined(__GNUC__)
#define VQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define VQ_PRINTF_FORMAT(f, a)
#endif

void WriteLog(const char* format, ...) VQ_PRINTF_FORMAT(1, 2);

// Where WriteLog writes its lines: the launcher's "Launch.log" in the current folder
// (the default), standard error (a command-line tool, whose current folder is the
// user's and whose messages belong there) or nowhere.
enum class LogTarget { LaunchLog, StandardError, Nowhere };
// Takes effect for every later line, on every thread.
void SetLogTarget(LogTarget target);

// Which way into the log: new code writes VQ_LOG, whose lines name the source file
// and line they came from. VQ_LOG_SPACED and a bare WriteLog serve only where the
// design fixes a line's exact text (the lines operators and tools look for, such as
// "debug" or a procedure's start and end lines); keep their texts as they are.
//
// The two forms of a line that names where it was written:
//   VQ_LOG("text %d", n)        -> "FILE=<source>,LINE=<line> ,text <n>"
//   VQ_LOG_SPACED("text %d", n) -> "FILE =<source>, Line =<line>,text <n>"
// The format must be a string literal. VQ_LOG_TO writes the first form through another
// function of WriteLog's kind (a module loaded at run time writes through the
// launcher's own).
#define VQ_LOG_TO(writer, format, ...) writer("FILE=%s,LINE=%d ," format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VQ_LOG(format, ...) VQ_LOG_TO(WriteLog, format __VA_OPT__(, ) __VA_ARGS__)
#define VQ_LOG_SPACED(format, ...) WriteLog("FILE =%s, Line =%d," format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
