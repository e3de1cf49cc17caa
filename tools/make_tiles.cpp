// Draws the sixteen tile bitmaps of the rounded panel (raised "BORDER" and lowered "HOLE" looks)
// as 8-bit palette BMP files: the four edge strips from their colour profiles, and the four
// corners as the same profile bent around the corner. Usage: make_tiles OUTPUT_FOLDER
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using TProfile = std::array<std::uint32_t, 16>; // $00BBGGRR, outer boundary first for N and W

// Edge profiles, in strip order (N, S top to bottom; W, E left to right).
const TProfile kBorderN = {0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E, 0xA8917D, 0xA38D79,
                           0x45403C, 0xF0F0F0, 0xEDEDED, 0xE3E3E3, 0xD9D9D9, 0xD4D4D4,
                           0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2};
const TProfile kBorderS = {0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2,
                           0xC6C6C6, 0xAFAFAF, 0x909090, 0x3D3A36, 0x756557, 0x827060,
                           0x917D6B, 0x9B8673, 0xA38D79, 0xA7907C};
const TProfile kBorderW = {0xAA937E, 0xAA937E, 0xA9927E, 0xA58E7A, 0x9E8975, 0x94806E,
                           0x423E3A, 0xF0F0F0, 0xEDEDED, 0xE3E3E3, 0xD9D9D9, 0xD4D4D4,
                           0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2};
const TProfile kBorderE = {0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2, 0xD2D2D2,
                           0xC6C6C6, 0xAFAFAF, 0x909090, 0x45403C, 0x94806E, 0x9E8975,
                           0xA58F7B, 0xA9927E, 0xAA937E, 0xAA937E};
const TProfile kHoleN = {0xD2D2D2, 0xC6C6C6, 0xAFAFAF, 0x8C8C8C, 0x3A3734, 0x6B5D50,
                         0x7F6E5E, 0x8D7A69, 0x998471, 0xA28C78, 0xA7917C, 0xAA937E,
                         0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E};
const TProfile kHoleS = {0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E,
                         0xAA937E, 0xAA937E, 0xAA937E, 0xA8917D, 0xA38D79, 0x47423D,
                         0xEEEEEE, 0xEAEAEA, 0xDEDEDE, 0xD6D6D6};
const TProfile kHoleW = {0xD2D2D2, 0xC8C8C8, 0xB4B4B4, 0x939393, 0x333231, 0x79695B,
                         0x94806E, 0x9E8975, 0xA58F7B, 0xA9927E, 0xAA937E, 0xAA937E,
                         0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E};
const TProfile kHoleE = {0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E, 0xAA937E,
                         0xAA937E, 0xA8917D, 0xA38D79, 0x9A8572, 0x8F7B6A, 0x3F3B38,
                         0xEEEEEE, 0xEAEAEA, 0xDEDEDE, 0xD6D6D6};

struct TImage {
    int Width, Height;
    std::vector<std::uint32_t> Pixels; // $00BBGGRR
    std::uint32_t &At(int x, int y) { return Pixels[size_t(y * Width + x)]; }
};

// Depth from the panel's outer boundary (0 = outermost) to the profile's colour.
std::uint32_t Depth(const TProfile &p, bool outerFirst, int depth) {
    depth = depth < 0 ? 0 : depth > 15 ? 15 : depth;
    return outerFirst ? p[size_t(depth)] : p[size_t(15 - depth)];
}

// A corner: u, v are the pixel's depths from the outer vertical and horizontal edges. The raised
// rim bends around the inner corner itself; the lowered one runs straight for six pixels first.
TImage Corner(const TProfile &horizontal, bool hOuterFirst, const TProfile &vertical,
              bool vOuterFirst, bool flipX, bool flipY, bool raised) {
    TImage image{16, 16, std::vector<std::uint32_t>(256)};
    const double centre = raised ? 16.0 : 10.0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int u = flipX ? 15 - x : x; // depth across the vertical side
            const int v = flipY ? 15 - y : y; // depth across the horizontal side
            int depth;
            bool useHorizontal = v < u;
            if (!raised && u >= 10) {
                depth = v;
                useHorizontal = true;
            } else if (!raised && v >= 10) {
                depth = u;
                useHorizontal = false;
            } else {
                const double r = std::hypot(u + 0.5 - centre, v + 0.5 - centre);
                depth = int(std::floor(centre - r));
            }
            image.At(x, y) = useHorizontal ? Depth(horizontal, hOuterFirst, depth)
                                           : Depth(vertical, vOuterFirst, depth);
        }
    return image;
}

TImage Strip(const TProfile &p, bool vertical) {
    TImage image{vertical ? 1 : 16, vertical ? 16 : 1, std::vector<std::uint32_t>(16)};
    for (int i = 0; i < 16; ++i)
        image.Pixels[size_t(i)] = p[size_t(i)];
    return image;
}

void Put16(std::vector<std::uint8_t> &b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t> &b, unsigned v) {
    Put16(b, v & 0xffff);
    Put16(b, v >> 16);
}

bool WriteBmp(const std::string &path, TImage &image) {
    std::map<std::uint32_t, int> palette;
    for (std::uint32_t c : image.Pixels)
        palette.emplace(c, 0);
    int index = 0;
    for (auto &entry : palette)
        entry.second = index++;
    const int stride = (image.Width + 3) / 4 * 4;
    const unsigned paletteBytes = unsigned(palette.size()) * 4;
    const unsigned dataOffset = 14 + 40 + paletteBytes;
    const unsigned dataSize = unsigned(stride * image.Height);
    std::vector<std::uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, dataOffset + dataSize);
    Put32(b, 0);
    Put32(b, dataOffset);
    Put32(b, 40);
    Put32(b, unsigned(image.Width));
    Put32(b, unsigned(image.Height));
    Put16(b, 1);
    Put16(b, 8);
    Put32(b, 0); // no compression
    Put32(b, dataSize);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, unsigned(palette.size()));
    Put32(b, 0);
    for (const auto &entry : palette) { // $00BBGGRR to the file's B, G, R, 0
        b.push_back(std::uint8_t(entry.first >> 16));
        b.push_back(std::uint8_t(entry.first >> 8));
        b.push_back(std::uint8_t(entry.first));
        b.push_back(0);
    }
    for (int y = image.Height - 1; y >= 0; --y) { // bottom-up rows
        for (int x = 0; x < stride; ++x)
            b.push_back(x < image.Width ? std::uint8_t(palette[image.At(x, y)]) : 0);
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 2)
        return 2;
    const std::string folder = argv[1];
    struct TSet {
        const char *Prefix;
        const TProfile &N, &S, &W, &E;
        bool Raised;
    };
    const TSet sets[] = {{"border", kBorderN, kBorderS, kBorderW, kBorderE, true},
                         {"hole", kHoleN, kHoleS, kHoleW, kHoleE, false}};
    for (const TSet &s : sets) {
        struct TTile {
            const char *Name;
            TImage Image;
        } tiles[] = {
            {"n", Strip(s.N, true)},
            {"s", Strip(s.S, true)},
            {"w", Strip(s.W, false)},
            {"e", Strip(s.E, false)},
            {"nw", Corner(s.N, true, s.W, true, false, false, s.Raised)},
            {"ne", Corner(s.N, true, s.E, false, true, false, s.Raised)},
            {"sw", Corner(s.S, false, s.W, true, false, true, s.Raised)},
            {"se", Corner(s.S, false, s.E, false, true, true, s.Raised)},
        };
        for (TTile &t : tiles)
            if (!WriteBmp(folder + "/" + s.Prefix + "_" + t.Name + ".bmp", t.Image))
                return 1;
    }
    return 0;
}
