#pragma once

// A MouseMove for any control: every movement of the mouse over it, with or without a button
// pressed.

#include <functional>

class QWidget;

void ConnectMouseMove(QWidget* control, std::function<void()> handler);
