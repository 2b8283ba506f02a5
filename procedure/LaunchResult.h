#pragma once
// What became of a request to launch a procedure.

enum class LaunchResult {
    Started,     // its worker runs
    Queued,      // asked for from a notification of the running procedure: its worker
                 // starts once that procedure's worker has finished
    Busy,        // another procedure's Execute runs (logged); nothing changed
    Declined,    // the repair: the game runs and may not be closed
    Unavailable, // no such procedure, or no thread could be started
};

// Started or queued.
inline bool LaunchAccepted(LaunchResult r) {
    return r == LaunchResult::Started || r == LaunchResult::Queued;
}
