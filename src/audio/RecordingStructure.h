#pragma once

#include "RecordingFormat.h"

#include <cstdint>

struct AVPacket;
struct AVStream;

// What a recording's container says of itself, read from its bytes: whether it is only a
// header, whether its writer completed it, and whether a packet the demuxer gives is a whole
// frame. The repair's judgements; any thread, on a descriptor of the file it reads.
namespace RecordingStructure {

// The file holds its header, or part of it, and nothing after it that could be audio: what a
// writer leaves when it is stopped before its first audio packet, or a disk that filled up
// while the header was written. An ASF file: its header objects and the data object's header,
// with less than one data packet after them; MP3: its tag and its Info frame; Ogg: pages that
// are all headers; FLAC: its metadata blocks.
bool HoldsOnlyHeader(int fd, TRecordingFormat kind);

// What each kind's container holds once its writer completed it: ASF its length, MP3 the
// frame count of its Info tag, Ogg the end-of-stream mark on its last page, FLAC the sample
// count and MD5 of its stream information.
bool StatesCompletion(int fd, const AVStream *stream, TRecordingFormat kind);

// The file ends where its completed header says it does: ASF and MP3 state their size, an Ogg
// stream's last page is whole and ends the file. A complete file cut short later, or with a
// power cut's zeros after it, does not. FLAC states no size: its frames are judged one by one
// (WholeFrame) and its samples against its stream information.
bool EndsWhereStated(int fd, TRecordingFormat kind);

// Whether a packet the demuxer gave is a whole frame of its kind: an ASF packet as long as its
// block, an MPEG audio frame as long as its header says, a FLAC frame whose CRC holds. A FLAC
// or MP3 frame followed by zeros (a power cut's tail) is shortened to the frame, and *trimmed
// says so.
bool WholeFrame(AVPacket *packet, const AVStream *stream, TRecordingFormat kind,
                bool *trimmed = nullptr);

// FLAC's stream information: its sample count (0: not stated).
std::int64_t FlacStatedSamples(int fd);

} // namespace RecordingStructure
