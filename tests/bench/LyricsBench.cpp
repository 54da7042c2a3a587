// Lyric timeline benchmark: replace() of a full 1500-row payload and 10^6 frame() lookups.
#include "lyrics/MenuLyricTimeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace mirn;
using SteadyClock = std::chrono::steady_clock;

namespace {
double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

Json fullPayload() {
    Json lines = Json::array();
    for (int i = 1500; i-- > 0;) // out of order, so the sort has work
        lines.push_back({{"time", i * 2.0},
                         {"text", "第" + std::to_string(i) + "句歌词"},
                         {"translation", "Line " + std::to_string(i)}});
    return {{"track", "bench"}, {"lines", lines}};
}
} // namespace

int main() {
    auto payload = fullPayload();
    std::vector<double> replaceTimes;
    MenuLyricTimeline timeline;
    // 21 runs, so after sorting the median is at index 10.
    for (int run = 0; run < 21; ++run) {
        auto start = SteadyClock::now();
        timeline.replace(payload, "bench");
        replaceTimes.push_back(millisecondsSince(start));
    }
    std::sort(replaceTimes.begin(), replaceTimes.end());

    const int lookups = 1000000;
    std::size_t characters = 0;
    auto start = SteadyClock::now();
    for (int i = 0; i < lookups; ++i)
        characters += timeline.frame("bench", (i % 3000) + 0.5, 3000).current.size();
    double lookupMillis = millisecondsSince(start);

    std::printf("lyric timeline, %zu rows\n", timeline.rows().size());
    // The median `replace()` time is the element at index `size / 2` of the sorted times.
    std::printf("  replace()   median %.2f ms (min %.2f, max %.2f) of 21 runs\n",
                replaceTimes[replaceTimes.size() / 2], replaceTimes.front(), replaceTimes.back());
    // Nanoseconds per lookup come from the total milliseconds × 10^6 / 10^6 lookups, so 80 ms
    // total is 80 ns each.
    std::printf("  frame()     %d lookups in %.0f ms, %.0f ns each (%zu bytes read)\n", lookups,
                lookupMillis, lookupMillis * 1e6 / lookups, characters);
    return 0;
}
