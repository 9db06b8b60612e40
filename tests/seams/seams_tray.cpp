#include "seams/seams_tray.h"

namespace seams {
namespace {

struct TrayRecord {
    std::optional<bool> available;
    std::vector<TrayCall> calls;
};

TrayRecord& R() {
    static TrayRecord record;
    return record;
}

} // namespace

std::optional<bool> TrayAvailable() {
    return R().available;
}

void RecordTrayCall(const TrayCall& call) {
    R().calls.push_back(call);
}

void SetTrayAvailable(std::optional<bool> available) {
    R().available = available;
}

std::vector<TrayIcon> TrayIcons() {
    return posix::NotifyIcons();
}

const std::vector<TrayCall>& TrayCalls() {
    return R().calls;
}

bool ClickTrayIcon(DWORD window, UINT id, QSystemTrayIcon::ActivationReason reason) {
    return posix::ActivateNotifyIcon(window, id, reason);
}

bool TrayMouseMessage(DWORD window, UINT id, UINT message) {
    return posix::SendNotifyIconMessage(window, id, message);
}

void ResetTray() {
    posix::RemoveNotifyIcons();
    R() = TrayRecord{};
}

} // namespace seams
