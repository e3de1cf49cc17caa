#!/usr/bin/env python3
"""The soak's findings: bursts placed against the reference, the joins the manifests state, and
what was left unsealed. Every burst's row goes to WORK/bursts.tsv; what is wrong is printed.
Usage: report.py WORK DISK MARGIN   (WORK/stations: "station sink export-start-epoch" lines;
WORK/faults: "name target from to" lines; WORK/ref/<sink>.txt; WORK/export/<station>.wav)"""
import array
import glob
import os
import re
import sys
import wave

work, disk, margin = sys.argv[1], sys.argv[2], float(sys.argv[3])
RATE = 44100
LOUD, QUIET_FRAMES = 8192, RATE // 2
TOLERANCE = 0.025

faults = []
for line in open(os.path.join(work, 'faults')):
    name, target, t0, t1 = line.split()
    faults.append((name, target, float(t0), float(t1)))


def in_fault(sink, t):
    for name, target, t0, t1 in faults:
        if target in ('todas', sink) and t0 - 1 <= t <= t1 + margin:
            return name
    return ''


def bursts_in(path, first_epoch):
    found, last_loud, frames = [], -QUIET_FRAMES, 0
    with wave.open(path) as w:
        assert w.getframerate() == RATE, path
        channels = w.getnchannels()
        while True:
            data = w.readframes(4410)
            if not data:
                break
            block = array.array('h')
            block.frombytes(data)
            block = block[::channels]
            if max(block) > LOUD or -min(block) > LOUD:
                for i, v in enumerate(block):
                    if v > LOUD or -v > LOUD:
                        if frames + i - last_loud > QUIET_FRAMES:
                            found.append(first_epoch + (frames + i) / RATE)
                        last_loud = frames + i
            frames += len(block)
    return found, first_epoch + frames / RATE


rows = open(os.path.join(work, 'bursts.tsv'), 'w')
rows.write('estacion\treferencia\tgrabado\tdiferencia_ms\tfalla\n')
total = placed = misplaced_out = lost_out = extra_out = 0
misplaced_rows = []
for line in open(os.path.join(work, 'stations')):
    station, sink, start = line.split()
    refs = sorted(float(t) for t in open(os.path.join(work, 'ref', sink + '.txt')))
    got, end = bursts_in(os.path.join(work, 'export', station + '.wav'), float(start))
    refs = [t for t in refs if float(start) + 0.1 < t < end - 0.1]
    used = set()
    for r in refs:
        near = min(range(len(got)), key=lambda k: abs(got[k] - r), default=None)
        fault = in_fault(sink, r)
        if near is not None and abs(got[near] - r) < 1.5:
            used.add(near)
            diff = (got[near] - r) * 1000
            rows.write('%s\t%.4f\t%.4f\t%.1f\t%s\n' % (station, r, got[near], diff, fault))
            total += 1
            if abs(diff) <= TOLERANCE * 1000:
                placed += 1
            elif not fault:
                misplaced_out += 1
                misplaced_rows.append('%s: ráfaga de %.3f grabada a %+.1f ms' % (station, r, diff))
        else:
            rows.write('%s\t%.4f\t-\t-\t%s\n' % (station, r, fault))
            total += 1
            if not fault:
                lost_out += 1
                misplaced_rows.append('%s: ráfaga de %.3f perdida' % (station, r))
    for k, g in enumerate(got):
        if k not in used and not in_fault(sink, g):
            extra_out += 1
            misplaced_rows.append('%s: ráfaga grabada en %.3f que no sonó entonces' % (station, g))

# The joins, as the manifests state each file's first sample and length.
span = re.compile(r'^# (\S+): first=(\S+)Z;samples=(\d+)')
joins = exact = overlaps = holes = 0
join_rows = []
for folder in sorted(glob.glob(os.path.join(disk, '*', ''))):
    files = []
    for manifest in glob.glob(os.path.join(folder, '**', '*.sha256'), recursive=True):
        for text in open(manifest, encoding='utf-8'):
            m = span.match(text)
            if m:
                from datetime import datetime, timezone
                first = datetime.fromisoformat(m.group(2)).replace(tzinfo=timezone.utc)
                files.append((first.timestamp(), int(m.group(3)) / RATE, m.group(1)))
    files.sort()
    for (a_first, a_len, a), (b_first, _, b) in zip(files, files[1:]):
        gap = (b_first - (a_first + a_len)) * 1000
        joins += 1
        if abs(gap) <= 1.0:
            exact += 1
        elif gap < 0:
            overlaps += 1
            join_rows.append('solapan %s y %s: %.1f ms' % (a, b, -gap))
        else:
            holes += 1
            join_rows.append('hueco entre %s y %s: %.1f ms' % (a, b, gap))

print('ráfagas: %d, en su sitio (±25 ms): %d' % (total, placed))
print('fuera de las fallas: %d mal puestas, %d perdidas, %d de más' %
      (misplaced_out, lost_out, extra_out))
for row in misplaced_rows:
    print('  ' + row)
print('uniones: %d, exactas: %d, huecos: %d, solapadas: %d' % (joins, exact, holes, overlaps))
for row in join_rows:
    print('  ' + row)
print('cada ráfaga: %s' % os.path.join(work, 'bursts.tsv'))
sys.exit(0 if misplaced_out == lost_out == extra_out == overlaps == 0 else 1)
