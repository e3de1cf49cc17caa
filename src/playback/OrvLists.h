#pragma once

#include <functional>
#include <vector>

// A list of 32-bit integers. Only Add tells OnChange; Clear and Assign are silent.
class TIntegerList {
public:
    using TChangeEvent = std::function<void(TIntegerList *sender)>;

    // Appends and tells OnChange; returns the new item's index.
    int Add(int value);
    // Throws std::out_of_range outside 0 .. Count() - 1.
    int Items(int index) const;
    int Count() const { return int(FItems.size()); }
    void Clear() { FItems.clear(); }
    void Assign(const TIntegerList &source) { FItems = source.FItems; }
    void SetOnChange(TChangeEvent handler) { FOnChange = std::move(handler); }
    const std::vector<int> &Values() const { return FItems; }

private:
    std::vector<int> FItems;
    TChangeEvent FOnChange;
};
