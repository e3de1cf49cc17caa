#include "Clock.h"

const TClock &SystemClock() {
    static const TSystemClock clock;
    return clock;
}
