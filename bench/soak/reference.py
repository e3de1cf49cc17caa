#!/usr/bin/env python3
"""The soak's reference recorder: records a sink's monitor with a 10 ms buffer and writes the
time each burst aired (the wall clock, in seconds) to OUT, one a line, when it ends.

Each block's time is taken as it arrives; the stream's start is the least of (arrival - frames so
far / rate), so a late wake-up never moves it. Blocks that keep arriving late by more than 50 ms
mean the stream was held (a suspended sink): from where that began, a new start is taken.
Usage: reference.py SINK OUT"""
import array
import signal
import subprocess
import sys
import time

RATE = 44100
CHUNK = 441            # 10 ms
LOUD = 8192            # a burst: a quarter of full scale
QUIET_FRAMES = RATE // 2  # and half a second below it before

sink, out = sys.argv[1], sys.argv[2]
rec = subprocess.Popen(['parec', '--raw', '--rate=%d' % RATE, '--channels=1', '--format=s16le',
                        '--latency-msec=10', '-d', sink + '.monitor'], stdout=subprocess.PIPE)
segments = []  # [first frame, start time]
onsets = []
frames = 0
last_loud = -QUIET_FRAMES
late_from, late_start = None, None


def finish(*_):
    rec.kill()
    with open(out, 'a') as f:
        for frame in onsets:
            start = next(s for first, s in reversed(segments) if first <= frame)
            f.write('%.4f\n' % (start + frame / RATE))
    sys.exit(0)


signal.signal(signal.SIGTERM, finish)
while True:
    data = rec.stdout.read(CHUNK * 2)
    if not data:
        finish()
    now = time.time()
    block = array.array('h')
    block.frombytes(data[:len(data) // 2 * 2])
    end = frames + len(block)
    start = now - end / RATE
    if not segments:
        segments.append([0, start])
    elif start < segments[-1][1]:
        segments[-1][1] = start
        late_from = None
    elif start > segments[-1][1] + 0.05:
        if late_from is None:
            late_from, late_start = frames, start
        late_start = min(late_start, start)
        if end - late_from >= 20 * CHUNK:  # 200 ms late and still: the stream was held
            segments.append([late_from, late_start])
            late_from = None
    else:
        late_from = None
    if max(block) > LOUD or -min(block) > LOUD:
        for i, v in enumerate(block):
            if v > LOUD or -v > LOUD:
                if frames + i - last_loud > QUIET_FRAMES:
                    onsets.append(frames + i)
                last_loud = frames + i
    frames = end
