#!/usr/bin/env python3
"""A sink's air for the soak, as 44.1 kHz 16-bit stereo PCM on standard output until it is
closed: a 20 ms burst of 1 kHz every 3 s over a quiet 220 Hz tone."""
import array
import math
import sys

RATE = 44100
period = [0.0] * (3 * RATE)
for i in range(3 * RATE):
    period[i] = 0.02 * math.sin(2 * math.pi * 220 * i / RATE)
    if i < RATE // 50:
        period[i] += 0.5 * math.sin(2 * math.pi * 1000 * i / RATE)
block = array.array('h')
for v in period:
    block.extend((int(v * 32767),) * 2)
data = block.tobytes()
try:
    while True:
        sys.stdout.buffer.write(data)
except (BrokenPipeError, KeyboardInterrupt):
    pass
