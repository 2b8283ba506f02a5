#pragma once
// The record of a patch step's copy phase, kept on disk while the phase changes the
// game folder, so that a phase cut short (a crash, a power cut, a kill) can be
// undone at the next start and the folder is again the one the step started from.
//
// The journal and the backups of the files it replaced live in a folder of their own
// beside the work folder ("TempJournal\"), where no path of the game can reach. Each
// change is written to the journal and flushed to the disk before it is made, and
// every rename is flushed too. For each file it puts in place the journal keeps the
// MD5 of the new content, so an undo touches only files that still hold what the
// crashed step wrote: whatever changed since (a repair, the player) is left alone.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileIo.h"

class CopyJournal {
public:
    // The journal's folder, relative to the launcher's folder.
    static constexpr const char* kDefaultFolder = "TempJournal\\";

    explicit CopyJournal(std::string folder = kDefaultFolder);
    // Closes the journal without deciding anything: what is on disk stays for Recover.
    ~CopyJournal();
    CopyJournal(const CopyJournal&) = delete;
    CopyJournal& operator=(const CopyJournal&) = delete;

    // Starts the journal of the step versionFrom -> versionTo applied to gameDir (the
    // game folder in the launcher's path form). A journal left on disk is replaced:
    // Recover it first. False when it cannot be written; nothing was changed then.
    bool Begin(const std::string& gameDir, const std::string& versionFrom, const std::string& versionTo);

    // Makes the folders of a game-relative path that are missing, each recorded.
    bool MakeParents(const std::string& relative);
    // Puts the finished file source in place at target (a game path); md5 is the
    // MD5 text of its content. A file standing at target is moved aside first.
    bool Place(const std::string& source, const std::string& target, const std::string& md5);
    // Moves a game file aside; it goes for good with Commit.
    bool Remove(const std::string& target);

    // Undoes the changes of this run, newest first (a copy phase that failed). True
    // when every change was undone; the journal is then gone.
    bool Undo();
    // The step is in place: the journal goes first, then the backups, so a crash
    // after this point never undoes a finished step.
    bool Commit();

    // What Recover did.
    enum class Recovery {
        None,     // no journal
        Undone,   // the cut-short phase was undone as far as the folder still held its work
        SetAside, // stale or not undoable: set aside and logged, the folder left for the repair
    };
    // At the start of every procedure that touches the game folder, before the
    // installed version is read. Never leaves a journal at its place, so a journal
    // that cannot be undone never blocks a later run.
    static Recovery Recover(const std::string& folder = kDefaultFolder);

    struct Record {
        char kind = 0;        // 'P' placed, 'D' removed, 'M' folder made
        bool existed = false; // 'P': a file stood at the target before
        std::string target;   // the game path, or the folder made
        std::string backup;   // where the earlier file waits
        std::string md5;      // 'P': the MD5 text of what was put there
    };

    // One line of the journal, as it is written.
    static std::string EncodeRecord(const Record& record);
    // The journal's text: its header (kind 'J': target the game folder, backup and md5
    // the versions from and to) and its records ('P', 'D', 'M'). A line cut short at
    // the end (no line feed) was being written when the process stopped: it is not
    // read. False for a text without a header or with any other line.
    static bool ParseJournal(const std::string& text, Record& header, std::vector<Record>& records);
    // ParseJournal on the journal file at path (at most 64 MiB); false when it cannot
    // be read.
    static bool ReadJournal(const std::string& path, Record& header, std::vector<Record>& records);

private:
    bool Append(const Record& record);
    std::string NextBackup() const;
    static bool UndoRecords(const std::vector<Record>& records);
    static void SetAside(const std::string& folder);
    void Close();

    std::string m_folder;
    std::string m_gameDir;
    UniqueFd m_file; // the journal being written
    std::vector<Record> m_records;
};
