#include "HeaderEdit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <strings.h>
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

namespace {

std::uint32_t Le32At(const std::vector<unsigned char> &b, size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

void PutLe32(std::vector<unsigned char> &b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A Vorbis comment list (vendor, count, "KEY=value" entries) from at, no further than end,
// rebuilt with the comment's trailing spaces cut; empty when it holds no padded comment or is
// not well formed.
std::vector<unsigned char> TrimmedComments(const std::vector<unsigned char> &b, size_t at,
                                           size_t end) {
    if (at + 8 > end)
        return {};
    const size_t vendor = Le32At(b, at);
    if (at + 4 + vendor + 4 > end)
        return {};
    std::vector<unsigned char> out(b.begin() + long(at), b.begin() + long(at + 4 + vendor + 4));
    const std::uint32_t count = Le32At(b, at + 4 + vendor);
    size_t p = at + 8 + vendor;
    bool trimmed = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p + 4 > end)
            return {};
        size_t length = Le32At(b, p);
        if (p + 4 + length > end)
            return {};
        const unsigned char *text = b.data() + p + 4;
        size_t kept = length;
        // The muxers name the comment "comment" or, in Ogg, "DESCRIPTION".
        for (const char *key : {"comment=", "description="}) {
            const size_t keyLength = std::strlen(key);
            if (length >= keyLength &&
                strncasecmp(reinterpret_cast<const char *>(text), key, keyLength) == 0)
                while (kept > keyLength && text[kept - 1] == ' ')
                    --kept;
        }
        trimmed = trimmed || kept != length;
        PutLe32(out, std::uint32_t(kept));
        out.insert(out.end(), text, text + kept);
        p += 4 + length;
    }
    return trimmed ? out : std::vector<unsigned char>{};
}

} // namespace

bool TrimPaddedComment(const std::string &path, bool ogg) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> head(256 * 1024);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(size_t(std::max<ssize_t>(0, got)));
    bool changed = false;
    if (!ogg && head.size() > 4 && std::memcmp(head.data(), "fLaC", 4) == 0) {
        // Metadata blocks: a byte (last-block flag, type), a 24-bit length, the content.
        for (size_t at = 4; at + 4 <= head.size();) {
            const bool last = head[at] & 0x80;
            const int type = head[at] & 0x7F;
            const size_t length =
                size_t(head[at + 1]) << 16 | size_t(head[at + 2]) << 8 | size_t(head[at + 3]);
            if (at + 4 + length > head.size())
                break;
            if (type == 4) { // VORBIS_COMMENT
                const std::vector<unsigned char> kept =
                    TrimmedComments(head, at + 4, at + 4 + length);
                const size_t freed = kept.empty() ? 0 : length - kept.size();
                // The room given back needs a block header of its own.
                if (freed >= 4) {
                    head[at] = 4; // no longer the last block: the padding follows it
                    head[at + 1] = static_cast<unsigned char>(kept.size() >> 16);
                    head[at + 2] = static_cast<unsigned char>(kept.size() >> 8);
                    head[at + 3] = static_cast<unsigned char>(kept.size());
                    std::copy(kept.begin(), kept.end(), head.begin() + long(at + 4));
                    const size_t pad = at + 4 + kept.size();
                    const size_t padLength = freed - 4;
                    head[pad] = static_cast<unsigned char>((last ? 0x80 : 0) | 1); // PADDING
                    head[pad + 1] = static_cast<unsigned char>(padLength >> 16);
                    head[pad + 2] = static_cast<unsigned char>(padLength >> 8);
                    head[pad + 3] = static_cast<unsigned char>(padLength);
                    std::fill(head.begin() + long(pad + 4), head.begin() + long(at + 4 + length),
                              0);
                    changed = true;
                }
                break;
            }
            if (last)
                break;
            at += 4 + length;
        }
    } else if (ogg) {
        // The tags' packet keeps its length (the page is not laid out again): what the comment
        // no longer takes becomes padding after the list, a first byte of 0 saying it may be
        // dropped.
        static const char tags[] = "OpusTags";
        const auto found = std::search(head.begin(), head.end(), tags, tags + 8);
        const size_t at = size_t(found - head.begin());
        // The packet's end, when the page that holds its start holds all of it.
        size_t end = 0;
        for (size_t start = found == head.end() ? 0 : at + 1; start-- > 0;) {
            if (start + 27 > head.size() || std::memcmp(head.data() + start, "OggS", 4) != 0)
                continue;
            const size_t segments = head[start + 26];
            size_t pos = start + 27 + segments, packet = pos;
            for (size_t i = 0; i < segments && start + 27 + i < head.size(); ++i) {
                const size_t lace = head[start + 27 + i];
                pos += lace;
                if (lace < 255) {
                    if (packet <= at && at < pos) {
                        end = pos;
                        break;
                    }
                    packet = pos;
                }
            }
            break;
        }
        if (end > at + 8 && end <= head.size()) {
            const std::vector<unsigned char> kept = TrimmedComments(head, at + 8, end);
            if (!kept.empty()) {
                std::copy(kept.begin(), kept.end(), head.begin() + long(at + 8));
                std::fill(head.begin() + long(at + 8 + kept.size()), head.begin() + long(end), 0);
                ResealOggPage(head, at);
                changed = true;
            }
        }
    }
    bool ok = got > 0;
    if (changed)
        ok = ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size());
    return ::close(fd) == 0 && ok;
}
