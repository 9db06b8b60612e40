#pragma once

// A window's MouseMove: every pointer move over its own surface, buttons held or not, with the
// position in twips. Button: 1 left, 2 right, 4 middle; Shift: 1 shift, 2 control, 4 alt.

#include <functional>

class QWidget;

void ConnectMouseMove(QWidget* window,
                      std::function<void(short Button, short Shift, float X, float Y)> handler);
