#pragma once
// The host programs that stay running for a test (the servers of TestServers.h): the
// part of the support that each system does its own way. On Linux they are children of
// the test program; under wine the host's bridge (host_bridge.py) starts and ends
// them, since wine can start a host program but neither wait for it nor end it.
#include <string>
#include <vector>

// Starts a host program in the background, argv[0] its absolute Linux path, with
// standard input empty and standard output appended to the file outputPath (a host
// path; empty: discarded). An id for the calls below, or -1 when it did not start.
int StartHostChild(const std::vector<std::string>& argv, const std::string& outputPath);
// True when the child has ended (or is not known).
bool HostChildEnded(int id);
// Ends the child: SIGTERM, then SIGKILL when it is still running 5 s later; returns
// once it is gone.
void StopHostChild(int id);
