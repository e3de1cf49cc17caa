#include "HeaderEdit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <unistd.h>

namespace {

// The checksum every Ogg page carries over its bytes (its own field taken as zero).
std::uint32_t OggCrc(const unsigned char *data, size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// The Ogg page of head that holds the byte at: its checksum made right again after a change.
void ResealOggPage(std::vector<unsigned char> &head, size_t at) {
    for (size_t start = at + 1; start-- > 0;) {
        if (start + 27 > head.size() || std::memcmp(head.data() + start, "OggS", 4) != 0)
            continue;
        const size_t segments = head[start + 26];
        if (start + 27 + segments > head.size())
            continue;
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            size += head[start + 27 + i];
        if (start + size <= at || start + size > head.size())
            continue;
        std::memset(head.data() + start + 22, 0, 4);
        const std::uint32_t crc = OggCrc(head.data() + start, size);
        for (int i = 0; i < 4; ++i)
            head[start + 22 + size_t(i)] = static_cast<unsigned char>(crc >> (8 * i));
        return;
    }
}

} // namespace

void StateMp3Delay(int fd, int initialPadding) {
    // The tag counts the encoder's delay without the decoder's own 529 samples.
    const int delay = initialPadding - 529;
    if (fd < 0 || delay <= 0 || delay > 4095)
        return;
    std::vector<unsigned char> head(16 * 1024);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(size_t(std::max<ssize_t>(0, got)));
    for (const char *tag : {"Xing", "Info"}) {
        const auto found = std::search(head.begin(), head.end(), tag, tag + 4);
        const size_t at = size_t(found - head.begin());
        // Frames, bytes, table of contents and scale present: the encoder's tag follows them.
        constexpr size_t lame = 4 + 4 + 4 + 4 + 100 + 4;
        if (found == head.end() || at + lame + 24 > head.size() || head[at + 7] != 0x0F ||
            std::memcmp(head.data() + at + lame, "L", 1) != 0)
            continue;
        const unsigned char field[3] = {static_cast<unsigned char>(delay >> 4),
                                        static_cast<unsigned char>((delay & 0xF) << 4), 0};
        if (::pwrite(fd, field, 3, off_t(at + lame + 21)) != 3) {
            // Left as the muxer wrote it: the file decodes, a frame's delay late until completed.
        }
        break;
    }
}

bool ReplaceHeaderTexts(int fd, const std::vector<std::pair<std::string, std::string>> &changes,
                        bool ogg) {
    if (fd < 0)
        return false;
    std::vector<unsigned char> head(64 * 1024);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    bool ok = got > 0;
    if (ok) {
        head.resize(size_t(got));
        for (const auto &[from, to] : changes) {
            if (from.size() != to.size() || from.empty()) {
                ok = false;
                continue;
            }
            // Every copy of it: a container may keep a comment twice.
            bool seen = false;
            auto found = head.begin();
            while ((found = std::search(found, head.end(), from.begin(), from.end())) !=
                   head.end()) {
                const size_t at = size_t(found - head.begin());
                found = std::copy(to.begin(), to.end(), found);
                if (ogg)
                    ResealOggPage(head, at);
                seen = true;
            }
            ok = ok && seen;
        }
        ok = ok && ::pwrite(fd, head.data(), head.size(), 0) == got;
    }
    return ok;
}
