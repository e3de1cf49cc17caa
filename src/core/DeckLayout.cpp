/*
 * Maps a channel count to the decks shown and the window height they need.
 */
#include "DeckLayout.h"

std::vector<TDeckSlot> DeckLayout(int canales, bool puedeSeparar) {
    std::vector<TDeckSlot> slots;
    for (int k = 0; k < 4; ++k) {
        if (puedeSeparar) {
            // With 3 channels deck 0 may split and deck 1, at exactly 2*1+1, may not.
            if (canales >= 2 * k + 1)
                slots.push_back({k, canales != 2 * k + 1});
        } else {
            const bool created = k < 3 ? canales >= k + 1 : canales == 4;
            if (created)
                slots.push_back({k, false});
        }
    }
    return slots;
}

int MainClientHeight(int deckCount) {
    return deckCount <= 0 ? MainClientHeightNoDecks : deckCount * DeckHeight;
}
