#include "RecordingStructure.h"

#include "FFmpegPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;

TBytes ReadBytes(int fd, off_t from, size_t count) {
    TBytes bytes(count);
    const ssize_t got = ::pread(fd, bytes.data(), count, from);
    bytes.resize(size_t(std::max<ssize_t>(0, got)));
    return bytes;
}

// The file's size, -1 when it is no regular file.
off_t SizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

std::uint64_t LittleEndian(const unsigned char *p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

std::uint32_t BigEndian32(const unsigned char *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// ---- ASF ----

constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr size_t kAsfDataHeader = 50; // GUID, size, file id, packet count, reserved

// An ASF header whose objects chain exactly to its stated size; its file properties object
// (where the packet size and the file size are) at *properties.
struct TAsfHeader {
    bool Valid = false;
    size_t Size = 0;       // the header object's size: where the data object begins
    size_t Properties = 0; // offset of the file properties object
};

TAsfHeader ReadAsfHeader(const TBytes &head) {
    TAsfHeader header;
    if (head.size() < 30 || std::memcmp(head.data(), kAsfHeader, 16) != 0)
        return header;
    header.Size = size_t(LittleEndian(head.data() + 16, 8));
    const size_t objects = size_t(LittleEndian(head.data() + 24, 4));
    size_t at = 30;
    for (size_t i = 0; i < objects; ++i) {
        if (at + 24 > head.size())
            return header;
        const std::uint64_t size = LittleEndian(head.data() + at + 16, 8);
        if (size < 24 || size > header.Size)
            return header;
        if (std::memcmp(head.data() + at, kAsfFileProperties, 16) == 0)
            header.Properties = at;
        at += size_t(size);
    }
    header.Valid =
        at == header.Size && header.Properties != 0 && header.Properties + 104 <= head.size();
    return header;
}

// ---- MPEG audio ----

// The end of an MP3 file's ID3v2 tag (0 without one).
size_t Id3End(const TBytes &head) {
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0)
        return 0;
    const size_t size = size_t(head[6] & 0x7f) << 21 | size_t(head[7] & 0x7f) << 14 |
                        size_t(head[8] & 0x7f) << 7 | size_t(head[9] & 0x7f);
    return 10 + size + ((head[5] & 0x10) ? 10 : 0);
}

// The length of the MPEG layer III frame whose header is at p (4 bytes), 0 when it is none.
size_t Mp3FrameLength(const unsigned char *p) {
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return 0;
    const int version = (p[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (p[1] >> 1) & 3;   // 1: layer III
    const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static constexpr int kBitrates[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int kbps = kBitrates[mpeg1 ? 1 : 0][bitrateIndex];
    return size_t((mpeg1 ? 144000 : 72000) * kbps / rate + ((p[2] >> 1) & 1));
}

// Two MPEG frames in a row from some place at or after from: audio, not a tag's text.
bool HoldsMp3Frames(const TBytes &bytes, size_t from) {
    for (size_t i = from; i + 4 <= bytes.size(); ++i) {
        const size_t length = Mp3FrameLength(bytes.data() + i);
        if (length && i + length + 4 <= bytes.size() && Mp3FrameLength(bytes.data() + i + length))
            return true;
    }
    return false;
}

// The Xing or Info tag in the frame at [begin, end), or end.
TBytes::const_iterator InfoTag(TBytes::const_iterator begin, TBytes::const_iterator end) {
    for (const char *tag : {"Xing", "Info"})
        if (const auto at = std::search(begin, end, tag, tag + 4); at != end)
            return at;
    return end;
}

// ---- FLAC ----

std::uint8_t FlacCrc8(const unsigned char *p, size_t n) {
    std::uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = std::uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

const std::array<std::uint16_t, 256> &FlacCrc16Table() {
    static const auto table = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t crc = std::uint16_t(i << 8);
            for (int b = 0; b < 8; ++b)
                crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
            t[i] = crc;
        }
        return t;
    }();
    return table;
}

// A FLAC frame header at p whose own CRC holds (n: the bytes there are).
bool FlacFrameHeader(const unsigned char *p, size_t n) {
    if (n < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8 || (p[3] & 1))
        return false;
    size_t at = 4;
    // The frame or sample number, coded as UTF-8 is: its first byte tells its length.
    int extra = 0;
    for (unsigned char mask = 0x80; (p[at] & mask) && extra < 7; mask >>= 1)
        ++extra;
    if (extra == 1 || extra > 7)
        return false;
    at += extra ? size_t(extra) : 1;
    const int blockCode = p[2] >> 4, rateCode = p[2] & 0x0f;
    at += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    at += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    return at < n && FlacCrc8(p, at) == p[at];
}

// Whether FLAC's decoder takes the first size bytes of data as a whole frame whose CRC holds: it
// reads the frame to its own end, so a frame short of its last byte fails, and one with bytes
// after its end passes.
bool FlacDecodes(const AVCodecParameters *parameters, const unsigned char *data, size_t size) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
    TCodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    TPacketPtr packet(av_packet_alloc());
    TFramePtr frame(av_frame_alloc());
    if (!context || !packet || !frame ||
        avcodec_parameters_to_context(context.get(), parameters) < 0)
        return false;
    context->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), int(size)) < 0)
        return false;
    std::memcpy(packet->data, data, size);
    return avcodec_send_packet(context.get(), packet.get()) >= 0 &&
           avcodec_receive_frame(context.get(), frame.get()) >= 0;
}

// A FLAC frame begins somewhere at or after from.
bool HoldsFlacFrame(const TBytes &bytes, size_t from) {
    for (size_t i = from; i + 1 < bytes.size(); ++i)
        if (FlacFrameHeader(bytes.data() + i, bytes.size() - i))
            return true;
    return false;
}

// ---- Ogg ----

constexpr size_t kOggHeader = 27;

std::uint64_t OggGranule(const unsigned char *page) {
    return LittleEndian(page + 6, 8);
}

// Any page after from that states a position in the audio (a header page states 0).
bool HoldsOggAudio(const TBytes &bytes, size_t from) {
    const char capture[] = "OggS";
    for (auto at =
             std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), capture, capture + 4);
         at != bytes.end(); at = std::search(at + 1, bytes.end(), capture, capture + 4)) {
        const size_t offset = size_t(at - bytes.begin());
        if (offset + kOggHeader <= bytes.size() && OggGranule(bytes.data() + offset) != 0)
            return true;
    }
    return false;
}

constexpr size_t kHeadMax = 256 * 1024;

} // namespace

namespace RecordingStructure {

bool HoldsOnlyHeader(int fd, TRecordingFormat kind) {
    const off_t fileSize = SizeOf(fd);
    if (fileSize < 0)
        return false;
    const size_t size = size_t(fileSize);
    // A header is never this long: a bigger file holds something else.
    if (size > kHeadMax)
        return false;
    const TBytes head = ReadBytes(fd, 0, size);
    if (head.size() != size)
        return false;
    switch (kind) {
    case TRecordingFormat::Wma: {
        const TAsfHeader header = ReadAsfHeader(head);
        if (!header.Valid || size < header.Size + kAsfDataHeader ||
            std::memcmp(head.data() + header.Size, kAsfData, 16) != 0)
            return false;
        // Its packets are all of one size: less than one after the header is no audio.
        const auto *properties = head.data() + header.Properties;
        const std::uint64_t smallest = LittleEndian(properties + 92, 4);
        const std::uint64_t largest = LittleEndian(properties + 96, 4);
        return smallest == largest && smallest > 0 &&
               size - header.Size - kAsfDataHeader < smallest;
    }
    case TRecordingFormat::Mp3: {
        const size_t at = Id3End(head);
        // A tag cut short, or one whose stated size is damaged: no audio frames in it.
        if (at >= size)
            return !HoldsMp3Frames(head, std::min<size_t>(size, 10));
        if (HoldsMp3Frames(head, at))
            return false;
        // The Info frame, whole or cut short.
        if (at + 4 > size)
            return false;
        const size_t frame = Mp3FrameLength(head.data() + at);
        if (frame == 0 || at + frame < size)
            return false;
        return InfoTag(head.begin() + std::ptrdiff_t(at), head.end()) != head.end();
    }
    case TRecordingFormat::Opus: {
        if (HoldsOggAudio(head, 0))
            return false;
        size_t at = 0;
        while (at < size) {
            // A page cut short ends the file: a header page (its granule is 0, or it never got
            // one) and nothing after it.
            if (at + kOggHeader > size)
                return std::memcmp(head.data() + at, "OggS", std::min<size_t>(4, size - at)) == 0;
            if (std::memcmp(head.data() + at, "OggS", 4) != 0 || OggGranule(head.data() + at) != 0)
                return false;
            const size_t segments = head[at + 26];
            if (at + kOggHeader + segments > size)
                return true;
            size_t body = 0;
            for (size_t i = 0; i < segments; ++i)
                body += head[at + kOggHeader + i];
            at += kOggHeader + segments + body;
        }
        return at >= size && size > 0;
    }
    case TRecordingFormat::Flac: {
        if (size < 4 || std::memcmp(head.data(), "fLaC", 4) != 0)
            return false;
        size_t at = 4;
        for (;;) {
            if (at + 4 > size)
                return !HoldsFlacFrame(head, 4);
            const bool last = head[at] & 0x80;
            at += 4 + (size_t(head[at + 1]) << 16 | size_t(head[at + 2]) << 8 | head[at + 3]);
            if (at > size)
                return !HoldsFlacFrame(head, 4);
            if (last)
                return at == size;
        }
    }
    }
    return false;
}

bool StatesCompletion(int fd, const AVStream *stream, TRecordingFormat kind) {
    switch (kind) {
    case TRecordingFormat::Wma:
        return stream->duration > 0 && stream->duration != AV_NOPTS_VALUE;
    case TRecordingFormat::Mp3: {
        const auto head = ReadBytes(fd, 0, 16 * 1024);
        const auto at = InfoTag(head.begin(), head.end());
        if (at + 12 <= head.end() && (at[7] & 1))
            return (at[8] | at[9] | at[10] | at[11]) != 0;
        return false;
    }
    case TRecordingFormat::Opus: {
        const off_t size = SizeOf(fd);
        if (size < 0)
            return false;
        const off_t from = std::max<off_t>(0, size - 65536);
        const auto tail = ReadBytes(fd, from, size_t(size - from));
        const char capture[] = "OggS";
        const auto last = std::find_end(tail.begin(), tail.end(), capture, capture + 4);
        return last + 6 <= tail.end() && (last[5] & 0x04);
    }
    case TRecordingFormat::Flac: {
        const auto info = ReadBytes(fd, 0, 42);
        if (info.size() < 42 || std::memcmp(info.data(), "fLaC", 4) != 0)
            return false;
        const bool counted =
            (info[8 + 13] & 0x0F) | info[8 + 14] | info[8 + 15] | info[8 + 16] | info[8 + 17];
        const bool summed = std::any_of(info.begin() + 8 + 18, info.begin() + 8 + 34,
                                        [](unsigned char b) { return b != 0; });
        return counted && summed;
    }
    }
    return false;
}

bool EndsWhereStated(int fd, TRecordingFormat kind) {
    const off_t size = SizeOf(fd);
    if (size < 0)
        return false;
    switch (kind) {
    case TRecordingFormat::Wma: {
        const TAsfHeader header = ReadAsfHeader(ReadBytes(fd, 0, kHeadMax));
        if (!header.Valid)
            return false;
        const auto stated = ReadBytes(fd, off_t(header.Properties + 40), 8);
        return stated.size() == 8 && LittleEndian(stated.data(), 8) == std::uint64_t(size);
    }
    case TRecordingFormat::Mp3: {
        const auto head = ReadBytes(fd, 0, 16 * 1024);
        const auto at = InfoTag(head.begin(), head.end());
        if (at + 16 > head.end() || !(at[7] & 2))
            return false;
        return Id3End(head) + BigEndian32(&*at + 12) == std::uint64_t(size);
    }
    case TRecordingFormat::Opus: {
        const off_t from = std::max<off_t>(0, size - 65536);
        const auto tail = ReadBytes(fd, from, size_t(size - from));
        const char capture[] = "OggS";
        const auto last = std::find_end(tail.begin(), tail.end(), capture, capture + 4);
        const size_t at = size_t(last - tail.begin());
        if (last == tail.end() || at + kOggHeader > tail.size())
            return false;
        const size_t segments = tail[at + 26];
        if (at + kOggHeader + segments > tail.size())
            return false;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += tail[at + kOggHeader + i];
        return (tail[at + 5] & 0x04) && at + kOggHeader + segments + body == tail.size();
    }
    case TRecordingFormat::Flac:
        return true; // judged frame by frame
    }
    return false;
}

bool WholeFrame(AVPacket *packet, const AVStream *stream, TRecordingFormat kind, bool *trimmed) {
    const int blockAlign = stream->codecpar->block_align;
    if (trimmed)
        *trimmed = false;
    const unsigned char *p = packet->data;
    const size_t size = size_t(std::max(0, packet->size));
    const auto zerosFrom = [&](size_t from) {
        return std::all_of(p + from, p + size, [](unsigned char b) { return b == 0; });
    };
    switch (kind) {
    case TRecordingFormat::Wma:
        return size > 0 && int(size) >= blockAlign;
    case TRecordingFormat::Opus:
        return size > 0;
    case TRecordingFormat::Mp3: {
        const size_t length = size >= 4 ? Mp3FrameLength(p) : 0;
        if (length == 0 || size < length || !zerosFrom(length))
            return false;
        if (size > length) {
            packet->size = int(length);
            if (trimmed)
                *trimmed = true;
        }
        return true;
    }
    case TRecordingFormat::Flac: {
        if (!FlacFrameHeader(p, size))
            return false;
        // The CRC over a whole frame, its own CRC included, is 0, and stays 0 over zeros
        // appended to it (it starts from 0 and adds nothing at the end). The frame ends where
        // the zeros after its last other byte begin, or up to two bytes later (its CRC's bytes
        // may be 0, and the CRC is 0 there too when its low byte is): the decoder, which reads
        // the frame to its end, tells which.
        const auto &table = FlacCrc16Table();
        std::vector<std::uint16_t> residue(size + 1);
        std::uint16_t crc = 0;
        for (size_t i = 0; i < size; ++i) {
            crc = std::uint16_t((crc << 8) ^ table[(crc >> 8) ^ p[i]]);
            residue[i + 1] = crc;
        }
        if (crc != 0)
            return false;
        size_t nonzero = size;
        while (nonzero > 0 && p[nonzero - 1] == 0)
            --nonzero;
        if (nonzero == size)
            return true;
        for (size_t end = nonzero; end <= std::min(size, nonzero + 2); ++end) {
            if (residue[end] != 0 || !FlacDecodes(stream->codecpar, p, end))
                continue;
            if (end < size) {
                packet->size = int(end);
                if (trimmed)
                    *trimmed = true;
            }
            return true;
        }
        return false;
    }
    }
    return false;
}

std::int64_t FlacStatedSamples(int fd) {
    const auto info = ReadBytes(fd, 0, 42);
    if (info.size() < 42 || std::memcmp(info.data(), "fLaC", 4) != 0)
        return 0;
    return std::int64_t(info[8 + 13] & 0x0F) << 32 | std::int64_t(BigEndian32(&info[8 + 14]));
}

} // namespace RecordingStructure
