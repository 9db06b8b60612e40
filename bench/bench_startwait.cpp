// Processor time of the two-second start wait, and of the whole start-up, against the wall
// clock, side by side with a wait that polls the clock without a break.
//   build/bench/bench_startwait

#include "app/Startup.h"
#include "window/Form1.h"
#include "window/Pauses.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Measure(const char* what, const std::function<void()>& run) {
    const double cpu = CpuSeconds(), wall = WallSeconds();
    run();
    const double usedCpu = CpuSeconds() - cpu, usedWall = WallSeconds() - wall;
    std::printf("%-34s %8.3f s wall %8.3f s CPU  %5.1f %% of a processor\n", what, usedWall,
                usedCpu, 100.0 * usedCpu / usedWall);
}

// The same wait, polling the clock without a break between passes.
void SpinningSleep(double seconds) {
    double start = Timer();
    while (double(Timer()) - start < seconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (float(start) > Timer())
            start -= 86400.0;
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir prefix; // a scratch registry and drive
    setenv("TZO_PREFIX", prefix.path().toUtf8().constData(), 1);
    QApplication app(argc, argv);

    Measure("Sleep 2 s (waits for events)", [] {
        double Sekunden = 2;
        Sleep(Sekunden);
    });
    Measure("polling wait 2 s (for comparison)", [] { SpinningSleep(2); });
    std::unique_ptr<Form1> f;
    Measure("whole start-up with its 2 s wait", [&] {
        f = std::make_unique<Form1>();
        Form1_Load(*f);
    });
    return 0;
}
