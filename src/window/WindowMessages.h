#pragma once

// Window messages that have no Qt event of their own (the clock set, suspend and resume, a
// registered message from another program) reach a window's handler here, as its subclassed
// window procedure would see them.

#include "platform/wintypes.h"

#include <functional>

class QWidget;

void ConnectWindowMessages(QWidget* window,
                           std::function<void(UINT Msg, WPARAM wParam, LPARAM lParam)> handler);
