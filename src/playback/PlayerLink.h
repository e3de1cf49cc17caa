#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class TOrvDXPlayer;

// What a background reader of the player delivers to: the player while it lives (it clears
// the pointer as it goes). Read and written on the user-interface thread only; the readers
// keep the link alive, never the player.
struct TPlayerLink {
    TOrvDXPlayer *Player = nullptr;
};
using TPlayerLinkPtr = std::shared_ptr<TPlayerLink>;

class QThread;

// From a background thread: runs the work on the user-interface thread and waits until it has
// run (nothing runs without an application, or once the readers are being stopped).
void RunOnUiThread(const std::function<void()> &work);

// User-interface thread: the readers started, so that the end of the program can stop them
// before the audio layer goes away.
void TrackReader(QThread *reader);
// At the end of the program: asks every reader still running to end and waits for them (at
// most timeoutMs), serving their hand-overs meanwhile.
void StopReaders(int timeoutMs);
