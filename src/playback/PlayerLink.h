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

// From a background thread: runs the work on the user-interface thread and waits until it has
// run (nothing runs without an application).
void RunOnUiThread(const std::function<void()> &work);
