/*
 * Reduces an audio file to a short list of peaks for drawing its waveform, away from the
 * user-interface thread. run decodes the file through ReadEnvelope, which gathers each block's
 * extremes with BlockExtremes, then hands the list to the player on the user-interface thread. The
 * generation number taken at construction ties the result to one load of the player.
 */
#include "ObtenerMuestrasThread.h"

#include "AudioLib.h"
#include "OrvDXPlayer.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD BufferBytes = 160000; // 80000 samples

} // namespace

TObtenerMuestrasThread::TObtenerMuestrasThread(QString fileName, TPlayerLinkPtr link,
                                               quint64 generation)
    : FFileName(std::move(fileName)), FLink(std::move(link)), FGeneration(generation) {}

// Widens the extremes passed in without resetting them, so a block read in several pieces ends
// with the extremes of the whole.
void TObtenerMuestrasThread::BlockExtremes(const std::int16_t *samples, size_t count, int &maximum,
                                           int &minimum) {
    for (size_t i = 0; i < count; ++i) {
        maximum = std::max(maximum, int(samples[i]));
        minimum = std::min(minimum, int(samples[i]));
    }
}

bool TObtenerMuestrasThread::ReadEnvelope(const std::string &path, TIntegerList &samples,
                                          const std::function<bool()> &terminated) {
    // Emptied first, so a file that cannot be opened leaves no old samples behind.
    samples.Clear();
    const HSTREAM stream = StreamCreateFile(false, path.c_str(), 0, 0, STREAM_DECODE | SAMPLE_MONO);
    if (!stream)
        return false;
    std::vector<std::int16_t> buffer(BufferBytes / 2);
    const QWORD length = ChannelGetLength(stream, POS_BYTE);
    // A stream under 500 bytes is one block.
    QWORD block = length / 500;
    // Sixty seconds of 44100 Hz mono are 5292000 bytes: blocks of 10584 bytes and 500 pairs. A
    // remainder adds a block: 1000300 bytes give 500 blocks of 2000 and one of 300.
    if (block == 0)
        block = length;
    bool ok = true;
    while (ChannelGetPosition(stream, POS_BYTE) < ChannelGetLength(stream, POS_BYTE)) {
        if (terminated()) {
            ok = false;
            break;
        }
        // A block larger than the buffer is read in pieces whose extremes are combined.
        int maximum = 0, minimum = 0;
        QWORD placed = 0;
        for (QWORD left = block; left > 0;) {
            const DWORD ask = DWORD(std::min<QWORD>(left, BufferBytes));
            const DWORD got = ChannelGetData(stream, buffer.data(), ask);
            // An error and the end of the data both stop this block; what was already read of it
            // still counts.
            if (got == DWORD(-1) || got == 0)
                break;
            BlockExtremes(buffer.data(), got / 2, maximum, minimum);
            placed += got;
            // The minimum keeps the unsigned count from wrapping below zero.
            left -= std::min<QWORD>(left, got);
            if (got < ask)
                break;
        }
        if (placed == 0)
            break; // nothing more comes, whatever the length said
        // The order is fixed, largest then smallest, and two entries make one block.
        samples.Add(maximum);
        samples.Add(minimum);
    }
    StreamFree(stream);
    return ok;
}

void TObtenerMuestrasThread::run() {
    TIntegerList samples;
    if (!ReadEnvelope(QFile::encodeName(FFileName).toStdString(), samples,
                      [this] { return isInterruptionRequested(); }))
        return;
    // The list is a local of this thread, lent by reference while the call waits. The player is
    // looked up inside the call, on its own thread, where a null link or another generation drops
    // the result.
    RunOnUiThread([this, &samples] {
        TOrvDXPlayer *player = FLink->Player;
        if (player && player->Generation() == FGeneration)
            player->WaveSamplesReady(&samples);
    });
}
