// The player's background readers on one file, for bench/cue.sh: prints the CPU seconds of
// the cue search and of the waveform reader (each measured around the call, in this process).
// Usage: bench_cue FILE
#include "DecodeThread.h"
#include "ObtenerMuestrasThread.h"

#include <cstdio>
#include <ctime>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    double cue = 0;
    double start = CpuSeconds();
    TDecodeThread::Search(
        argv[1], 4000, [] { return false; }, &cue);
    const double cueCpu = CpuSeconds() - start;

    TIntegerList samples;
    start = CpuSeconds();
    if (!TObtenerMuestrasThread::ReadEnvelope(argv[1], samples, [] { return false; }))
        return 1;
    const double waveCpu = CpuSeconds() - start;
    std::printf("%.4f %.4f %.3f %d\n", cueCpu, waveCpu, cue, samples.Count() / 2);
    return 0;
}
