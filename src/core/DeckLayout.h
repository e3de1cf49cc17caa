#pragma once

#include <vector>

// Which decks the main window lays out for an installation, and which of them may record two
// stations (one per channel).
struct TDeckSlot {
    int Numero = 0;           // deck number 0..3, names its settings file
    bool PuedeSeparar = true; // false: split option switched off and disabled
    bool operator==(const TDeckSlot &) const = default;
};

inline constexpr int DeckHeight = 125;      // a deck with its configuration panel closed
inline constexpr int MainClientWidth = 472; // main window's client area
inline constexpr int MainClientHeightNoDecks = 358;

// puedeSeparar true: deck k exists from 2k+1 channels, and cannot split at exactly 2k+1.
// puedeSeparar false: decks 0..2 from 1..3 channels, deck 3 only at exactly 4; none splits.
std::vector<TDeckSlot> DeckLayout(int canales, bool puedeSeparar);

// The main window's client height once the decks are stacked.
int MainClientHeight(int deckCount);
