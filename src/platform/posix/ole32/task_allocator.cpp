// The task allocator: what the layer hands out for a caller to free is plain heap memory.

#include "platform/ole32.h"

#include <cstdlib>

void WINAPI CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}
