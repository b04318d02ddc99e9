// The floor of the footprint benchmark: the wake-ups of a dual-audio
// session with no work in them. Two threads sleep 50 ms a turn, as the
// session loops do when their buffer is empty; two wake on a 20 ms period,
// as the capture threads do for each fragment. Runs until it is killed.
#include <pthread.h>
#include <time.h>

#include <thread>
#include <vector>

namespace {

constexpr long TICK_NS = 50'000'000;
constexpr long PERIOD_NS = 20'000'000;

void tick() {
    const timespec pause{0, TICK_NS};
    for (;;) clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
}

void period() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += PERIOD_NS;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            next.tv_sec += 1;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

}  // namespace

int main() {
    std::vector<std::thread> threads;
    for (const char* name : {"floor-tick-1", "floor-tick-2"}) {
        threads.emplace_back(tick);
        pthread_setname_np(threads.back().native_handle(), name);
    }
    for (const char* name : {"floor-period-1", "floor-period-2"}) {
        threads.emplace_back(period);
        pthread_setname_np(threads.back().native_handle(), name);
    }
    for (auto& thread : threads) thread.join();
}
