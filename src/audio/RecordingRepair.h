#pragma once

#include <string>

// What a recording cut short (a killed program, a power cut) needs: its header never got a
// length or an index, and a next period's file may hold no audio at all.
enum class TRepairResult {
    Complete, // nothing to do
    Repaired, // rewritten into a complete file with the same audio
    Empty,    // no audio in it
    Failed,   // left as it was (detail says why)
};

// Rewrites an unfinished recording, packet for packet (no new encoding), into a complete file:
// through a temporary file beside it and a rename, and only when the rewrite holds at least
// as much audio. Any thread; the file must not be open for writing.
TRepairResult RepairRecording(const std::string &path, std::string *detail = nullptr);
