// The changer's test build: TZO_TEST_CHANGER_STOP="step:signal" sends the signal to the changer
// itself when it reaches the step, as a logout or a kill would at that moment.

#include "update/agent/changer/StepHook.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace changer {

void AtStep(const char* step) {
    const char* stop = std::getenv("TZO_TEST_CHANGER_STOP");
    if (!stop)
        return;
    const std::string script = stop;
    const size_t colon = script.find(':');
    if (colon != std::string::npos && script.compare(0, colon, step) == 0)
        raise(std::atoi(script.c_str() + colon + 1));
}

} // namespace changer
