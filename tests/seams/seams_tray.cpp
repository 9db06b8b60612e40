/*
 * Keeps the notification-area seam's availability override and the record of Shell_NotifyIconA
 * calls in one function-local static. The icons themselves, and clicks on them, go to the platform
 * layer's notify-icon functions. The override starts from TZO_TEST_TRAY, and ResetTray builds a
 * fresh record that reads the variable again, so a test build keeps its setting.
 */
#include "seams/seams_tray.h"

#include <cstdlib>
#include <string_view>

namespace seams {
namespace {

// TZO_TEST_TRAY gives a test build of the program its stand-in.
std::optional<bool> FromEnvironment() {
    const char* tray = std::getenv("TZO_TEST_TRAY");
    if (!tray || !*tray)
        return std::nullopt;
    // Any non-empty value other than "0" stands in for a tray, so "1" and "yes" both give true.
    return std::string_view(tray) != "0";
}

struct TrayRecord {
    std::optional<bool> available = FromEnvironment();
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
    // Icons go first, then the record, whose default member initialiser reads TZO_TEST_TRAY anew.
    R() = TrayRecord{};
}

} // namespace seams
