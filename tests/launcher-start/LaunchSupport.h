#pragma once
// Running the built launcher in a temporary folder and finding the copies it starts.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

struct LauncherFolder {
    QTemporaryDir dir;
    QString path;
    // A fresh folder (its name ends with suffix) holding the built launcher as name,
    // and the web view's module beside it.
    explicit LauncherFolder(const QString& name = QStringLiteral("Launcher.exe"), const QString& suffix = QString());
    ~LauncherFolder(); // ends every process still running from this folder
    QString File(const QString& name) const { return path + "/" + name; }
    QString Read(const QString& name) const;
    void Write(const QString& name, const QByteArray& bytes) const;
    // A launcher.ini whose every server address is baseUrl (a closed port on this
    // machine when the folder is made).
    void WriteServerConfig(const QString& baseUrl) const;
};

// Pids of the running processes whose executable is this file.
std::vector<int> ProcessesRunning(const QString& executable);
// The arguments of a running process (argv[0] first); empty when it is gone.
QStringList ProcessArguments(int pid);
// Waits up to timeoutMs until no process runs executable; true when none does.
bool WaitUntilNoneRuns(const QString& executable, int timeoutMs);
// Waits up to timeoutMs until the process has ended whole (gone, or a zombie): its
// files, a lock among them, are closed only after its executable no longer shows.
bool WaitUntilEnded(int pid, int timeoutMs);

// The environment for a launcher of folder that closes its window after exitAfterMs,
// reaches no server but closed ports on this machine and keeps its registry store
// in the folder.
QProcessEnvironment LauncherEnvironment(const LauncherFolder& folder, int exitAfterMs, bool offscreen = true);

// The start line as the launcher logs it (without the time stamp in front).
QString StartLine(int runbin);

struct RunResult {
    qint64 elapsedMs = -1;
    int exitCode = -1;
};
// Starts program of the folder with args and waits for it to end (bounded): how long
// it ran and its exit code, -1 for both when it did not start or end.
RunResult RunLauncher(const LauncherFolder& folder, const QString& program, const QStringList& args,
                      int exitAfterMs = 3000);

// The non-empty lines of a log file of the folder, trimmed.
QStringList LogLines(const LauncherFolder& folder, const QString& name);

// The copy that the installed launcher started, found among the running processes
// once its arguments are in place (a process in the middle of exec has none yet);
// -1 when none came within timeoutMs.
int WaitForCopy(const LauncherFolder& folder, int timeoutMs = 5000);
