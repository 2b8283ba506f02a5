#pragma once
// The most memory this process has held resident so far, in KiB; -1 when the system
// does not tell. Each system's own in posix/ and win32/.
long PeakResidentKib();
