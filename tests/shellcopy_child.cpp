// One shell copy as a process of its own, for tests that kill a copy in the middle:
// shellcopy-child <from> <to> with Windows paths, the prefix in $TZO_PREFIX; exits with the
// copy's result.

#include "platform/shell32.h"

#include <QCoreApplication>

#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const std::string from = std::string(argv[1]) + '\0' + '\0';
    const std::string to = std::string(argv[2]) + '\0' + '\0';
    SHFILEOPSTRUCTA op{};
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = FOF_FILESONLY;
    return SHFileOperationA(&op);
}
