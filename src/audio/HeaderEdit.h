#pragma once

#include <string>
#include <utility>
#include <vector>

// Texts of a recording's header changed in place, through a descriptor open for writing (one
// held since the file was made: the file may have been renamed since). Writer thread.

// Each text for one of the same length, every copy of it within the first 64 KiB; ogg: the
// checksum of each Ogg page changed is made right again. False when one is not found or the
// file cannot be written.
bool ReplaceHeaderTexts(int fd, const std::vector<std::pair<std::string, std::string>> &changes,
                        bool ogg);

// The Info tag that opens an MP3 file states the encoder's delay only when the file is
// completed: stated from the start, a file under way or cut short decodes in place as well.
// initialPadding: the encoder's delay as FFmpeg counts it (the decoder's 529 samples included).
void StateMp3Delay(int fd, int initialPadding);

// A "comment" tag padded with spaces (so that the header kept one length while the file was
// written) trimmed of them in place, the room given back as the container allows without
// moving the audio: a PADDING block in FLAC, padding bytes after the tags in Opus. False when
// the file cannot be read or written; true, untouched, when there is nothing to trim.
bool TrimPaddedComment(const std::string &path, bool ogg);
