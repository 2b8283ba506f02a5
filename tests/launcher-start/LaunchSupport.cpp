#include "LaunchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>

LauncherFolder::LauncherFolder(const QString& name, const QString& suffix)
    : dir(QDir::tempPath() + "/vqlaunch-XXXXXX" + suffix) {
    // File() builds on path, so it is set before anything is written or copied.
    path = dir.path();
    // Every server the launcher would reach is a closed port on this machine.
    WriteServerConfig(QStringLiteral("http://127.0.0.1:9/REZUZI"));
    QFile::copy(QStringLiteral(VQ_LAUNCHER_PATH), File(name));
    // The web view's module beside it, as the launcher is installed.
    QFile::copy(QStringLiteral(VQ_WEBVIEW_MODULE_PATH), File(QStringLiteral("libvqwebview.so")));
    // Mode 0755, whatever the built file had: without an execute bit the launcher could not be
    // started.
    QFile::setPermissions(File(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// The body runs before the member dir is destroyed, so the processes are found while their files
// still exist; once a file is deleted, its /proc link no longer reads as the plain path.
LauncherFolder::~LauncherFolder() {
    for (const QString& name : QDir(path).entryList(QDir::Files)) {
        for (int pid : ProcessesRunning(File(name))) ::kill(pid, SIGKILL);
    }
}

void LauncherFolder::WriteServerConfig(const QString& baseUrl) const {
    QByteArray url = baseUrl.toUtf8();
    QByteArray ini;
    for (const char* entry :
         {"[launcher]", "launcherUrl=", "launcherback1Url=", "launcherback2Url=", "[update]", "updateUrl=", "[repaire]",
          "repaireUrl=", "[install]", "installUrl=", "[game]", "gameUrl="}) {
        // Section names go in as they are and keys get the address appended: "updateUrl=" becomes
        // "updateUrl=" plus baseUrl.
        ini += entry;
        if (entry[0] != '[') ini += url;
        ini += "\r\n";
    }
    ini += "[link]\r\ncommunity=http://127.0.0.1:9/c\r\nforum=http://127.0.0.1:9/f\r\nvideo=http://127.0.0.1:9/v\r\n";
    Write("launcher.ini", ini);
}

// A file that cannot be opened reads as empty text, so a missing log and an empty one look alike
// here.
QString LauncherFolder::Read(const QString& name) const {
    QFile f(File(name));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

void LauncherFolder::Write(const QString& name, const QByteArray& bytes) const {
    QFile f(File(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

std::vector<int> ProcessesRunning(const QString& executable) {
    std::vector<int> pids;
    const QString wanted = QFileInfo(executable).absoluteFilePath();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        int pid = entry.toInt(&number);
        if (!number) continue;
        // The link of a process that has ended or may not be inspected comes back empty and
        // matches nothing.
        QString exe = QFile::symLinkTarget("/proc/" + entry + "/exe");
        if (exe == wanted) pids.push_back(pid);
    }
    return pids;
}

QStringList ProcessArguments(int pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray all = f.readAll();
    QStringList args;
    // The arguments in cmdline each end with a zero byte, so the split leaves an empty last part.
    // Dropping it also drops arguments that are really empty.
    for (const QByteArray& part : all.split('\0'))
        if (!part.isEmpty()) args << QString::fromUtf8(part);
    return args;
}

bool WaitUntilNoneRuns(const QString& executable, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!ProcessesRunning(executable).empty()) {
        // The time is checked only after a scan that found a process, so even a timeout of 0 gets
        // one scan.
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}

bool WaitUntilEnded(int pid, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        if (close < 0 || text.mid(close + 2, 1) == "Z") return true;
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(10);
    }
}

QProcessEnvironment LauncherEnvironment(const LauncherFolder& folder, int exitAfterMs, bool offscreen) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (offscreen) env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VQ_LAUNCHER_EXIT_AFTER_MS", QString::number(exitAfterMs));
    env.insert("VQ_ANALYTICS_BASE_URL", "http://127.0.0.1:9");
    // The registry store stays in the launcher's temporary folder.
    env.insert("VQ_REGISTRY_FILE", folder.File("registry.store"));
    return env;
}

// runbin is 0 for a start without the "-runbin" switch and 1 with it.
QString StartLine(int runbin) {
    return QStringLiteral("-----------------------VqLauncher start! version: 1.0.0, runbin: %1 ---------------------")
        .arg(runbin);
}

RunResult RunLauncher(const LauncherFolder& folder, const QString& program, const QStringList& args, int exitAfterMs) {
    QProcess p;
    p.setProgram(folder.File(program));
    p.setArguments(args);
    p.setWorkingDirectory(folder.path);
    p.setProcessEnvironment(LauncherEnvironment(folder, exitAfterMs));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start();
    RunResult run;
    if (!p.waitForStarted(5000)) return run;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return run;
    }
    run.elapsedMs = timer.elapsed();
    run.exitCode = p.exitCode();
    return run;
}

QStringList LogLines(const LauncherFolder& folder, const QString& name) {
    QStringList lines;
    for (const QString& line : folder.Read(name).split('\n'))
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    return lines;
}

int WaitForCopy(const LauncherFolder& folder, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        for (int pid : ProcessesRunning(folder.File("Launch.bin")))
            if (!ProcessArguments(pid).isEmpty()) return pid;
        QThread::msleep(10);
    }
    return -1;
}
