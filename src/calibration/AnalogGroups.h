#pragma once

// Copies between the settings record's analog register groups and LED sets: the live values
// the next prepared scan sends, and the adjusted copies the adjustments keep.

#include <algorithm>
#include <iterator>

#include "scanner/Setting.h"

inline void CopyGainGroup(tagSETTING& s, AnalogGroup from, AnalogGroup to) {
    std::copy(std::begin(s.gain[from]), std::end(s.gain[from]), std::begin(s.gain[to]));
}

inline void CopyOffsetGroup(tagSETTING& s, AnalogGroup from, AnalogGroup to) {
    std::copy(std::begin(s.offset[from]), std::end(s.offset[from]), std::begin(s.offset[to]));
}

// Both sides of one LED set into another.
inline void CopyLedSet(const tagSETTING& from, LedSet fromSet, tagSETTING& to, LedSet toSet) {
    std::copy(&from.led[fromSet][0][0], &from.led[fromSet][0][0] + 2 * kLedValueCount,
              &to.led[toSet][0][0]);
}

// The adjusted gains, offsets and LEDs become the live ones.
inline void UseAdjustedValues(tagSETTING& s) {
    CopyGainGroup(s, kGroupAdjusted, kGroupLive);
    CopyOffsetGroup(s, kGroupAdjusted, kGroupLive);
    CopyLedSet(s, kLedSaved, s, kLedLive);
}
