#include "WmaRates.h"

#include <array>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Rates whose files grow within 10 % of the nominal rate at every sample rate offered (the
// encoder takes nothing under 24000, and at 24000 the frames' own headers already add 10 %).
constexpr std::array<DWORD, 11> kCandidates = {320000, 256000, 192000, 160000, 128000, 96000,
                                               80000,  64000,  48000,  40000,  32000};

} // namespace

const DWORD *WmaRates(DWORD rate, DWORD channels) {
    if ((channels != 1 && channels != 2) || rate < 8000 || rate > 48000)
        return nullptr;
    static std::mutex mutex;
    static std::map<std::pair<DWORD, DWORD>, std::vector<DWORD>> lists;
    std::lock_guard lock(mutex);
    auto &list = lists[{rate, channels}];
    if (list.empty()) {
        // More than the plain samples would take buys nothing: the list stops at that rate.
        const DWORD pcm = rate * channels * 16;
        for (DWORD candidate : kCandidates)
            if (candidate <= pcm)
                list.push_back(candidate);
        list.push_back(0);
    }
    return list.data();
}
