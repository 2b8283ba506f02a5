// The machine facts on Windows: the adapter address from the system's ipconfig (or
// a sequential UUID's node), the first disk's serial from the disk drivers.
#include "telemetry/win32/MachineFacts.h"
#include "telemetry/DeviceIdentity.h"
#include "telemetry/MachineFactsText.h"

#include "platform/Process.h"
#include "util/StringUtil.h"

#include <windows.h>

#include <ntddscsi.h>
#include <rpc.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int IPCONFIG_WAIT_MS = 500;
constexpr std::size_t IPCONFIG_TEXT_LIMIT = 4096;
constexpr int DRIVE_COUNT = 16;
constexpr std::size_t DESCRIPTOR_BUFFER_SIZE = 10000;
// The media serial's text follows the length, result and two reserved words.
constexpr std::size_t MEDIA_SERIAL_TEXT_OFFSET = 16;
// The byte of the identify data where the model name begins.
constexpr std::size_t IDENTIFY_MODEL_OFFSET = 54;
// The port drivers' identify request (FILE_DEVICE_SCSI << 16 | 0x0501), declared only
// in the driver kit's headers.
constexpr ULONG SCSI_MINIPORT_IDENTIFY = 0x001B0501;
constexpr ULONG SCSI_MINIPORT_TIMEOUT = 10000;

class DeviceHandle {
public:
    DeviceHandle(const std::wstring& name, DWORD access)
        : m_h(CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr)) {}
    ~DeviceHandle() {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    bool IsOpen() const { return m_h != INVALID_HANDLE_VALUE; }
    // The request's reply in out; false when the driver refused it.
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD& returned) const {
        returned = 0;
        return DeviceIoControl(m_h, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr) != 0;
    }

private:
    HANDLE m_h;
};

std::wstring NumberedDevice(const wchar_t* prefix, int number, const wchar_t* suffix = L"") {
    return prefix + std::to_wstring(number) + suffix;
}

// The node field of a sequential UUID is the address of one of the machine's adapters.
std::string SequentialUuidNode() {
    UUID uuid{};
    if (UuidCreateSequential(&uuid) != RPC_S_OK) return {};
    const unsigned char* node = uuid.Data4 + 2;
    char text[18];
    std::snprintf(text, sizeof text, "%2.2X-%2.2X-%2.2X-%2.2X-%2.2X-%2.2X", node[0], node[1], node[2], node[3], node[4],
                  node[5]);
    return text;
}

const unsigned char* IdentifyDataOf(const std::vector<unsigned char>& reply, std::size_t headerSize) {
    return reply.data() + headerSize + offsetof(SENDCMDOUTPARAMS, bBuffer);
}

std::string SmartIdentifySerial(int drive) {
    DeviceHandle disk(NumberedDevice(L"\\\\.\\PHYSICALDRIVE", drive), GENERIC_READ | GENERIC_WRITE);
    if (!disk.IsOpen()) return {};
    GETVERSIONINPARAMS version{};
    DWORD returned = 0;
    if (!disk.Control(SMART_GET_VERSION, nullptr, 0, &version, sizeof version, returned)) return {};
    if (version.bIDEDeviceMap == 0) return {};

    SENDCMDINPARAMS command{};
    command.cBufferSize = IDENTIFY_BUFFER_SIZE;
    command.irDriveRegs.bSectorCountReg = 1;
    command.irDriveRegs.bSectorNumberReg = 1;
    command.irDriveRegs.bDriveHeadReg = (drive & 1) != 0 ? 0xB0 : 0xA0;
    const bool atapi = ((version.bIDEDeviceMap >> drive) & 0x10) != 0;
    command.irDriveRegs.bCommandReg = atapi ? ATAPI_ID_CMD : ID_CMD;
    command.bDriveNumber = static_cast<BYTE>(drive);
    std::vector<unsigned char> reply(sizeof(SENDCMDOUTPARAMS) - 1 + IDENTIFY_BUFFER_SIZE);
    if (!disk.Control(SMART_RCV_DRIVE_DATA, &command, sizeof command - 1, reply.data(),
                      static_cast<DWORD>(reply.size()), returned))
        return {};
    return AcceptSerialText(SerialFromIdentifyData(IdentifyDataOf(reply, 0), IDENTIFY_BUFFER_SIZE));
}

std::string StorageDescriptorSerial(int drive) {
    // No access rights: the query needs none, so this works without administrator rights.
    DeviceHandle disk(NumberedDevice(L"\\\\.\\PhysicalDrive", drive), 0);
    if (!disk.IsOpen()) return {};
    std::vector<unsigned char> buffer(DESCRIPTOR_BUFFER_SIZE);
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    DWORD returned = 0;
    constexpr std::size_t offsetEnd = offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) + sizeof(DWORD);
    if (disk.Control(IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                     static_cast<DWORD>(buffer.size()), returned) &&
        returned >= offsetEnd) {
        DWORD serialOffset = 0;
        std::memcpy(&serialOffset, buffer.data() + offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset),
                    sizeof serialOffset);
        if (serialOffset != 0) {
            std::string serial =
                AcceptSerialText(DecodeDescriptorSerial(TextInBuffer(buffer.data(), returned, serialOffset)));
            if (!serial.empty()) return serial;
        }
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    if (!disk.Control(IOCTL_STORAGE_GET_MEDIA_SERIAL_NUMBER, nullptr, 0, buffer.data(),
                      static_cast<DWORD>(buffer.size()), returned))
        return {};
    return AcceptSerialText(TextInBuffer(buffer.data(), returned, MEDIA_SERIAL_TEXT_OFFSET));
}

std::string ScsiMiniportSerial(int portNumber) {
    DeviceHandle port(NumberedDevice(L"\\\\.\\Scsi", portNumber, L":"), GENERIC_READ | GENERIC_WRITE);
    if (!port.IsOpen()) return {};
    constexpr DWORD inputSize = sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDINPARAMS) - 1;
    constexpr DWORD outputSize = sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE;
    for (BYTE target = 0; target < 2; ++target) {
        std::vector<unsigned char> buffer(std::max(inputSize, outputSize));
        SRB_IO_CONTROL control{};
        control.HeaderLength = sizeof(SRB_IO_CONTROL);
        std::memcpy(control.Signature, "SCSIDISK", sizeof control.Signature);
        control.Timeout = SCSI_MINIPORT_TIMEOUT;
        control.ControlCode = SCSI_MINIPORT_IDENTIFY;
        control.Length = sizeof(SENDCMDOUTPARAMS) + IDENTIFY_BUFFER_SIZE;
        std::memcpy(buffer.data(), &control, sizeof control);
        SENDCMDINPARAMS command{};
        command.irDriveRegs.bCommandReg = ID_CMD;
        command.bDriveNumber = target;
        std::memcpy(buffer.data() + sizeof control, &command, sizeof command - 1);
        DWORD returned = 0;
        if (!port.Control(IOCTL_SCSI_MINIPORT, buffer.data(), inputSize, buffer.data(), outputSize, returned)) continue;
        const unsigned char* identify = IdentifyDataOf(buffer, sizeof control);
        if (identify[IDENTIFY_MODEL_OFFSET] == 0) continue; // no drive behind this target
        std::string serial = AcceptSerialText(SerialFromIdentifyData(identify, IDENTIFY_BUFFER_SIZE));
        if (!serial.empty()) return serial;
    }
    return {};
}

} // namespace

// The system folder's ipconfig, named by its full path: a bare name would be looked
// for in the game's folder too, where a planted program must never run.
std::string ReadIpconfigOutput() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    const std::string program = WideToUtf8(std::wstring(folder, length)) + "\\ipconfig.exe";
    std::string output, errors;
    // Whatever came within the wait is used, whether the tool has ended or not.
    RunProcess(program, {"/all"}, &errors, IPCONFIG_WAIT_MS, &output);
    output += errors;
    if (output.size() > IPCONFIG_TEXT_LIMIT) output.resize(IPCONFIG_TEXT_LIMIT);
    return output;
}

std::string GetAdapterAddressText() {
    try {
        std::string address = AddressFromIpconfigOutput(ReadIpconfigOutput());
        if (!address.empty()) return address;
    } catch (...) {
        // The second way below.
    }
    try {
        return SequentialUuidNode();
    } catch (...) {
        return {};
    }
}

std::string GetDiskSerialText() {
    try {
        for (std::string (*way)(int) : {SmartIdentifySerial, StorageDescriptorSerial, ScsiMiniportSerial}) {
            for (int number = 0; number < DRIVE_COUNT; ++number) {
                std::string serial = way(number);
                if (!serial.empty()) return serial;
            }
        }
    } catch (...) {
        // A device that cannot be asked gives no serial.
    }
    return {};
}
