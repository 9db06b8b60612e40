/*
 * Receives each step name the changer reports and ignores it in this build.
 */
#include "update/agent/changer/StepHook.h"

namespace changer {

void AtStep(const char*) {}

} // namespace changer
