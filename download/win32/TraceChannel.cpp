#include "download/TraceChannel.h"

#include "download/DebugTrace.h"
#include "platform/win32/WidePath.h"

// The viewer owns a mailslot of the user's name; each record is one message written to
// it. A write to a mailslot never waits for its reader, and opening one that no viewer
// holds fails at once. The channel holds the mailslot for one record only: a writer's
// handle would keep the name taken after the viewer has gone, and a new viewer could
// not make it again.

namespace FERRET {

namespace {

HANDLE HandleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

std::string TraceSocketPath() {
    wchar_t user[256 + 1];
    DWORD length = sizeof user / sizeof user[0];
    if (!GetUserNameW(user, &length) || length == 0) return {};
    return "\\\\.\\mailslot\\quorventide\\vqtrace." + WideToUtf8(std::wstring_view(user, length - 1));
}

TraceChannel::~TraceChannel() {
    Close();
}

bool TraceChannel::Connect() {
    Close();
    const std::string name = TraceSocketPath();
    if (name.empty()) return false;
    const HANDLE slot = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (slot == INVALID_HANDLE_VALUE) return false;
    m_handle = reinterpret_cast<std::intptr_t>(slot);
    return true;
}

bool TraceChannel::Send(const std::string& record) {
    DWORD written = 0;
    const bool sent =
        WriteFile(HandleOf(m_handle), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) != 0;
    Close();
    return sent;
}

void TraceChannel::Close() {
    if (m_handle == kNone) return;
    CloseHandle(HandleOf(m_handle));
    m_handle = kNone;
}

} // namespace FERRET
