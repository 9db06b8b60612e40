#pragma once

// The changer passes each of its steps here. The shipped changer does nothing at them; its test
// build (tests/seams) can end or signal itself at a chosen step.

namespace changer {

void AtStep(const char* step);

} // namespace changer
