// Prints how many capture devices the audio layer finds, then again after each input line.
#include "AudioLib.h"

#include <cstdio>

static int Count() {
    int n = 0;
    while (RecordGetDeviceInfo(DWORD(n), nullptr))
        ++n;
    return n;
}

int main() {
    std::printf("%d\n", Count());
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;)
        if (c == '\n') {
            std::printf("%d\n", Count());
            std::fflush(stdout);
        }
    return 0;
}
