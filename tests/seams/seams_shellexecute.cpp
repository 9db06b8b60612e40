/*
 * Keeps whether ShellExecuteA calls are recorded, and the calls themselves, in one function-local
 * static; switching recording either way empties the record.
 */
#include "seams/seams_shellexecute.h"

namespace seams {
namespace {

struct ShellExecuteRecord {
    bool on = false;
    std::vector<ShellExecuteCall> calls;
};

ShellExecuteRecord& R() {
    static ShellExecuteRecord record;
    return record;
}

} // namespace

void RecordShellExecute(bool on) {
    R().on = on;
    R().calls.clear();
}

bool RecordingShellExecute() {
    return R().on;
}

const std::vector<ShellExecuteCall>& ShellExecuteCalls() {
    return R().calls;
}

void RecordShellExecuteCall(const ShellExecuteCall& call) {
    R().calls.push_back(call);
}

} // namespace seams
