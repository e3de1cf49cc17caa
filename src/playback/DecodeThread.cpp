/*
 * Decodes a file in blocks from its end backwards, looking for the last sample that reaches a
 * level, and gives the player the time from there to the end. run() does this on its own thread,
 * while Search() uses no member and works on whichever thread calls it. The player is touched only
 * on the user-interface thread.
 */
#include "DecodeThread.h"

#include "AudioLib.h"
#include "OrvDXPlayer.h"

#include <QFile>

#include <cstdlib>
#include <vector>

namespace {

// One second of 16-bit mono at 44100 Hz; the block is in bytes whatever the file's rate.
constexpr qint32 BlockBytes = 88200;

} // namespace

TDecodeThread::TDecodeThread(QString fileName, int cueLevel, TPlayerLinkPtr link,
                             quint64 generation)
    : FFileName(std::move(fileName)), FCueLevel(cueLevel), FLink(std::move(link)),
      FGeneration(generation) {}

bool TDecodeThread::Search(const std::string &path, int cueLevel,
                           const std::function<bool()> &terminated, double *cueSecs) {
    *cueSecs = 0;
    // The silent device: this thread's decoding stream plays nowhere.
    Init(0, 44100, DEVICE_MONO, nullptr, nullptr);
    SetDevice(0);
    const HSTREAM stream =
        StreamCreateFile(false, path.c_str(), 0, 0, STREAM_DECODE | STREAM_PRESCAN | SAMPLE_MONO);
    if (!stream)
        return true;
    const auto length = qint64(ChannelGetLength(stream, POS_BYTE));
    std::vector<std::int16_t> block(BlockBytes / 2);
    qint64 k = 1;
    bool found = false;
    bool positioned = true;
    double t = 0;
    while (!found && positioned) {
        if (terminated()) {
            StreamFree(stream);
            return false;
        }
        // Block k counted from the end: for 200000 bytes the first starts at 111800 and the second
        // at 23600.
        const qint64 start = length - k * BlockBytes;
        positioned = start >= 0 && ChannelSetPosition(stream, QWORD(start), POS_BYTE);
        t = ChannelBytes2Seconds(stream, ChannelGetPosition(stream, POS_BYTE));
        const DWORD got = ChannelGetData(stream, block.data(), BlockBytes);
        // DWORD(-1) is the library's error value; taken as no samples, it skips the loop, so the
        // division by n never meets zero.
        const qint32 n = got == DWORD(-1) ? 0 : qint32(got / 2);
        for (qint32 i = n; i >= 1; --i) {
            if (terminated()) {
                StreamFree(stream);
                return false;
            }
            if (std::abs(int(block[size_t(i - 1)])) >= cueLevel) {
                // t was the block's start; the share of the block adds the place within its
                // second: i = 33075 of n = 44100 adds 0.75.
                t += double(i) / n;
                found = true;
                break;
            }
        }
        ++k;
    }
    // Nothing reached the level: no cue point.
    *cueSecs = found ? ChannelBytes2Seconds(stream, QWORD(length)) - t : 0;
    StreamFree(stream);
    return true;
}

void TDecodeThread::run() {
    double cue = 0;
    if (!Search(
            QFile::encodeName(FFileName).toStdString(), FCueLevel,
            [this] { return isInterruptionRequested(); }, &cue))
        return;
    FCueSecs = cue;
    RunOnUiThread([this, cue] {
        // Tested here and not before the hand-over, because the player can load another file or go
        // away until this runs.
        TOrvDXPlayer *player = FLink->Player;
        if (!isInterruptionRequested() && player && player->Generation() == FGeneration)
            player->CueFound(cue);
    });
}
