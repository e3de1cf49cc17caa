#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

// Opens an audio file for reading, and nothing else: a regular file (a FIFO or a device would
// block the caller for good), read through the file protocol only, by the audio containers the
// program writes or plays (ASF, MP3, Ogg, FLAC and WAV: no playlist that names other files).
// Opening and probing stop after a time limit. nullptr when the file is none of these. Any thread.
AVFormatContext *OpenMediaFile(const std::string &path);
