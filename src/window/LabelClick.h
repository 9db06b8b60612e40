#pragma once

// A Click for labels and picture labels, which Qt gives no clicked signal: the left button
// pressed and released over the label.

#include <functional>

class QLabel;

void ConnectLabelClick(QLabel* label, std::function<void()> handler);
