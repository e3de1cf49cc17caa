// The recordings' fuzz (bench/fuzz.sh): makes damaged copies of a recording, and judges what the
// program's start-up repair made of them.
//
//   bench_fuzz mutate ORIGINAL FOLDER STATION DAY FIRST LIST
//     Writes into FOLDER copies of ORIGINAL named STATION_DAY_HHMMSS.<its extension> from the
//     FIRST-th second of the day on, each damaged one way (cut at a quarter, a half, three
//     quarters, a few bytes or a frame from its end, cut to its header; a power cut's zeros
//     over its end and after it; one header byte changed, at every few positions of its
//     header), and appends to LIST a row per copy: copy, original, kept copy (in "copias" beside
//     LIST), damage, whether it holds bytes past the original's header. Prints how many it made.
//   bench_fuzz report LIST
//     LIST rows, each with a last column from the script (the result of Debian's flac -t on a
//     FLAC file, or -), judged per kind: files kept as they were, removed, repaired; removed
//     files that held audio; the decode of what is left against the original's samples; FLAC's
//     flac -t and MP3's frame walk. Exit 1 when a file that held audio was removed or a
//     repaired file fails its kind's check.
#include "AudioDecoder.h"
#include "FFmpegPtr.h"
#include "MediaOpen.h"
#include "RecordingFormat.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using TBytes = std::string;

TBytes Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Write(const std::string &path, const TBytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Where the first audio packet begins: everything before it is the header.
std::int64_t HeaderEnd(const std::string &path) {
    TInputContextPtr in(OpenMediaFile(path));
    if (!in || avformat_find_stream_info(in.get(), nullptr) < 0)
        return -1;
    TPacketPtr packet(av_packet_alloc());
    std::int64_t at = -1;
    while (packet && av_read_frame(in.get(), packet.get()) >= 0) {
        at = packet->pos;
        av_packet_unref(packet.get());
        if (at >= 0)
            break;
    }
    return at;
}

std::vector<std::int16_t> Samples(const std::string &path, int *channels = nullptr) {
    std::vector<std::int16_t> all;
    auto decoder = TAudioDecoder::Open(path, false);
    if (!decoder)
        return all;
    if (channels)
        *channels = decoder->Channels();
    std::vector<std::int16_t> block(8192 * size_t(decoder->Channels()));
    while (const size_t got = decoder->Read(block.data(), 8192))
        all.insert(all.end(), block.begin(),
                   block.begin() + std::ptrdiff_t(got * size_t(decoder->Channels())));
    return all;
}

// An MP3 file's frames fill it from the end of its tag to its last byte.
bool Mp3FramesFillIt(const TBytes &bytes) {
    size_t at = 0;
    if (bytes.compare(0, 3, "ID3") == 0 && bytes.size() >= 10)
        at = 10 + (size_t(bytes[6] & 0x7f) << 21 | size_t(bytes[7] & 0x7f) << 14 |
                   size_t(bytes[8] & 0x7f) << 7 | size_t(bytes[9] & 0x7f));
    static const int kbps[2][15] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int rates[3] = {44100, 48000, 32000};
    while (at + 4 <= bytes.size()) {
        const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        const int version = (b(1) >> 3) & 3, index = b(2) >> 4, rate = (b(2) >> 2) & 3;
        if (b(0) != 0xff || (b(1) & 0xe0) != 0xe0 || version == 1 || ((b(1) >> 1) & 3) != 1 ||
            index == 0 || index == 15 || rate == 3)
            return false;
        const bool mpeg1 = version == 3;
        const int hz = rates[rate] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        at += size_t((mpeg1 ? 144000 : 72000) * kbps[mpeg1][index] / hz + ((b(2) >> 1) & 1));
    }
    return at == bytes.size();
}

int Mutate(const std::string &original, const std::string &folder, const std::string &station,
           const std::string &day, int first, const std::string &list) {
    const TBytes bytes = Read(original);
    const std::int64_t header = HeaderEnd(original);
    if (bytes.empty() || header <= 0) {
        std::fprintf(stderr, "%s: no se puede leer\n", original.c_str());
        return 1;
    }
    const std::string extension = original.substr(original.rfind('.'));
    std::vector<std::pair<std::string, TBytes>> mutants;
    for (const auto &[name, fraction] : std::vector<std::pair<std::string, double>>{
             {"cortada-1/4", 0.25}, {"cortada-1/2", 0.5}, {"cortada-3/4", 0.75}})
        mutants.emplace_back(name, bytes.substr(0, size_t(double(bytes.size()) * fraction)));
    mutants.emplace_back("cortada-7", bytes.substr(0, bytes.size() - 7));
    mutants.emplace_back("cortada-300", bytes.substr(0, bytes.size() - 300));
    mutants.emplace_back("solo-encabezado", bytes.substr(0, size_t(header)));
    TBytes zeros = bytes;
    zeros.replace(zeros.size() - 3000, 3000, TBytes(3000, '\0'));
    mutants.emplace_back("ceros-al-final", zeros + TBytes(20000, '\0'));
    mutants.emplace_back("ceros-detras", bytes + TBytes(20000, '\0'));
    // About sixty positions of the header, each byte changed to another.
    const size_t step = std::max<size_t>(1, size_t(header) / 60);
    for (size_t at = 0; at < size_t(header); at += step) {
        TBytes flipped = bytes;
        flipped[at] = char(flipped[at] ^ 0x5a);
        mutants.emplace_back("byte-" + std::to_string(at), flipped);
    }
    std::ofstream rows(list, std::ios::app);
    int second = first;
    for (const auto &[damage, content] : mutants) {
        char time[16];
        std::snprintf(time, sizeof time, "%02d%02d%02d", second / 3600, second / 60 % 60,
                      second % 60);
        ++second;
        const std::string path = folder + "/" + station + "_" + day + "_" + time + extension;
        const std::string kept =
            list.substr(0, list.rfind('/') + 1) + "copias/" + station + "_" + time + extension;
        if (!Write(path, content) || !Write(kept, content)) {
            std::fprintf(stderr, "no se puede escribir %s\n", kept.c_str());
            return 1;
        }
        rows << path << '\t' << original << '\t' << kept << '\t' << damage << '\t'
             << (std::int64_t(content.size()) > header ? 1 : 0) << '\n';
    }
    std::printf("%zu\n", mutants.size());
    return 0;
}

struct TTally {
    int Files = 0, Kept = 0, Removed = 0, Repaired = 0, RemovedWithAudio = 0;
    int Same = 0, Differ = 0, Unreadable = 0, Checked = 0, CheckFailed = 0;
    std::vector<std::string> Problems;
};

int Report(const std::string &list) {
    std::ifstream rows(list);
    std::map<std::string, TTally> kinds;
    std::map<std::string, std::vector<std::int16_t>> originals;
    std::string line;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::string path, original, kept, damage, held, tool;
        std::getline(fields, path, '\t');
        std::getline(fields, original, '\t');
        std::getline(fields, kept, '\t');
        std::getline(fields, damage, '\t');
        std::getline(fields, held, '\t');
        std::getline(fields, tool, '\t');
        const std::string kind = path.substr(path.rfind('.') + 1);
        TTally &t = kinds[kind];
        ++t.Files;
        const std::string what = path.substr(path.rfind('/') + 1) + " (" + damage + ")";
        if (!Exists(path)) {
            ++t.Removed;
            if (held == "1") {
                ++t.RemovedWithAudio;
                t.Problems.push_back("quitado con audio: " + what);
            }
            continue;
        }
        const bool changed = Read(path) != Read(kept);
        ++(changed ? t.Repaired : t.Kept);
        if (!originals.count(original))
            originals[original] = Samples(original);
        const std::vector<std::int16_t> &before = originals[original];
        int channels = 2;
        const std::vector<std::int16_t> now = Samples(path, &channels);
        if (now.empty()) {
            ++t.Unreadable;
        } else {
            // The very samples the original has there, but for the last frame of a lossy codec
            // (it overlaps the one after it) and a frame a power cut's zeros reached.
            const size_t frame = kind == "wma"    ? 4096
                                 : kind == "opus" ? 960
                                 : kind == "mp3"  ? 2304
                                                  : 0;
            const size_t compared =
                now.size() > frame * size_t(channels) ? now.size() - frame * size_t(channels) : 0;
            const bool same =
                compared <= before.size() &&
                std::equal(now.begin(), now.begin() + std::ptrdiff_t(compared), before.begin());
            ++(same ? t.Same : t.Differ);
            if (!same && changed)
                t.Problems.push_back("reparado con otras muestras: " + what);
        }
        if (!changed)
            continue;
        bool passes = true;
        if (kind == "flac") {
            passes = tool == "ok";
        } else if (kind == "mp3") {
            passes = Mp3FramesFillIt(Read(path));
        } else {
            continue;
        }
        ++t.Checked;
        if (!passes) {
            ++t.CheckFailed;
            t.Problems.push_back(
                std::string(kind == "flac" ? "flac -t falla: " : "tramas incompletas: ") + what);
        }
    }
    bool bad = false;
    std::printf("%-5s %8s %9s %8s %10s %16s %10s %10s %10s %14s\n", "tipo", "archivos", "intactos",
                "quitados", "reparados", "quitados-c/audio", "mismas", "distintas", "ilegibles",
                "comprobación");
    for (const auto &[kind, t] : kinds) {
        const std::string check =
            t.Checked ? std::to_string(t.Checked - t.CheckFailed) + "/" + std::to_string(t.Checked)
                      : "-";
        std::printf("%-5s %8d %9d %8d %10d %16d %10d %10d %10d %14s\n", kind.c_str(), t.Files,
                    t.Kept, t.Removed, t.Repaired, t.RemovedWithAudio, t.Same, t.Differ,
                    t.Unreadable, check.c_str());
        for (const std::string &p : t.Problems)
            std::printf("  %s\n", p.c_str());
        bad = bad || t.RemovedWithAudio > 0 || t.CheckFailed > 0;
    }
    std::printf("comprobación: flac -t en FLAC, recorrido de tramas en MP3 (reparados)\n");
    return bad ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[]) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "mutate" && argc == 8)
        return Mutate(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]), argv[7]);
    if (command == "report" && argc == 3)
        return Report(argv[2]);
    std::fprintf(stderr, "uso: bench_fuzz mutate ORIGINAL CARPETA ESTACION DIA PRIMERO LISTA | "
                         "report LISTA\n");
    return 2;
}
