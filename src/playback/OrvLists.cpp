/*
 * Appends integers, telling the optional handler after each one is stored, and reads them back
 * with a bounds check.
 */
#include "OrvLists.h"

#include <stdexcept>
#include <string>

int TIntegerList::Add(int value) {
    FItems.push_back(value);
    if (FOnChange)
        FOnChange(this);
    return int(FItems.size()) - 1;
}

int TIntegerList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[size_t(index)];
}
