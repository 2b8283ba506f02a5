#pragma once
// The downloader's optional trace channel to an external viewer (tools/trace): one
// datagram per record, on Linux to a Unix socket at a fixed name in the user's runtime
// folder, on Windows to a mailslot of a fixed name that the viewer owns
// (download/TraceChannel.h).
// Record: byte 0 = 1, byte 1 = source, byte 2 = level, byte 3 = 0, the message and its
// terminating zero, then four zero bytes (message length + 9 bytes in all).
//
// The viewer's socket is looked up on the first call and again on the next call
// whenever it is absent or has gone away; without a viewer a call costs that failed
// lookup and nothing else. A record is never waited for: when the viewer does not
// keep up, records are dropped rather than stall a download.
#include <string>

namespace FERRET {

// Formats into a 2048-byte buffer (longer messages are cut) and sends the record.
void DebugTrace(unsigned char source, unsigned char level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Where the viewer listens: on Linux "<private temporary folder>vqtrace.sock" (empty
// when the folder cannot be had); on Windows "\\.\mailslot\quorventide\vqtrace.<user
// name>" (empty when the user's name cannot be had).
std::string TraceSocketPath();

// The record's bytes for a message (what DebugTrace sends).
std::string TraceRecord(unsigned char source, unsigned char level, const std::string& message);

} // namespace FERRET
