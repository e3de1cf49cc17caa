#pragma once

#include <string>

// What a recording cut short (a killed program, a power cut) needs: its header never got a
// length or an index, and a next period's file may hold no audio at all.
enum class TRepairResult {
    Complete, // nothing to do
    Repaired, // rewritten into a complete file with the same audio
    Empty,    // no audio in it
    Failed,   // left as it was (detail says why)
    Busy,     // a writer holds it (another copy of the program records into it): not touched
};

// The temporary file a repair writes beside the recording: recording + this.
inline constexpr char RepairSuffix[] = ".reparando";

// Rewrites an unfinished recording, packet for packet (no new encoding), into a complete file:
// through a temporary file beside it and a rename, and only when the rewrite holds at least
// as much audio, both made durable. A file whose header states when its first sample was due
// gets its true span (that time, and the samples that decode). Only a file read to its end
// without a single audio packet is Empty; one that cannot be read is Failed, and stays. Any
// thread; the file must not be open for writing.
// removeEmpty: an Empty file is removed too, under the same lock (a writer that creates a file
// of that name meanwhile sees it go and makes it again).
TRepairResult RepairRecording(const std::string &path, std::string *detail = nullptr,
                              bool removeEmpty = false);
