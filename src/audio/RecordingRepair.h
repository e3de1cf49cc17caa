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
// gets its true span (that time, and the samples that decode). Only frames whole by their kind
// are kept (a frame cut short and a power cut's zeros are left out). Only a file that holds its
// header and nothing after it that could be audio is Empty; one that cannot be read (a damaged
// header among them) is Failed, and stays. Any thread; the file must not be open for writing.
// removeEmpty: an Empty file is removed too, under the same lock (a writer that creates a file
// of that name meanwhile sees it go and makes it again).
// checkWhole: a file whose header says it was completed is Complete only when it holds all it
// says (read whole: for a file about to be sealed); otherwise it is repaired as one cut short.
TRepairResult RepairRecording(const std::string &path, std::string *detail = nullptr,
                              bool removeEmpty = false, bool checkWhole = false);
