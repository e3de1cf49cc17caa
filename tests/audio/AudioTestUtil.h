#pragma once

#include "AudioTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A decoded file: one vector of samples (-1..1) per channel.
struct TDecoded {
    int Rate = 0;
    int Channels = 0;
    double HeaderSeconds = 0; // the duration the file's header states, 0 when none
    bool Seekable = false;    // a seek to the middle worked
    std::vector<std::vector<float>> Samples;
    size_t Frames() const { return Samples.empty() ? 0 : Samples[0].size(); }
    double Seconds() const { return Rate ? double(Frames()) / Rate : 0; }
};

// Decodes the whole file with FFmpeg; Rate stays 0 when it cannot.
TDecoded DecodeFile(const std::string &path);

// Amplitude (0..1) of a sine of the given frequency in the samples (Goertzel), skipping the
// first skipSeconds.
double ToneAmplitude(const std::vector<float> &samples, int rate, double frequency,
                     double skipSeconds = 0.2);
double Db(double amplitude);

// Plays a stereo signal (a sine on the left, another on the right) into a sink of the test
// sound server until stopped.
class TTonePlayer {
public:
    TTonePlayer(const std::string &sink, double leftHz, double leftAmp, double rightHz,
                double rightAmp);
    ~TTonePlayer();
    bool Ok() const { return FOk; }

private:
    void Run(const std::string &sink);
    double FLeftHz, FLeftAmp, FRightHz, FRightAmp;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FStarted{false};
    bool FOk = false;
    std::thread FThread;
};

// Plays a 48 kHz stereo signal once into a sink of the test sound server, then silence until
// stopped; the stream never runs dry, so the signal's samples keep their places.
class TSignalPlayer {
public:
    TSignalPlayer(const std::string &sink, std::vector<std::int16_t> signal);
    ~TSignalPlayer();
    bool Ok() const { return FOk; }
    static constexpr int Rate = 48000;
    // When the signal's first sample sounded on the sink, by the wall clock (ms since the
    // epoch), as the server's playback latency tells it; 0 until the signal has played.
    double SignalAiredMs() const { return FAiredMs.load(); }

private:
    void Run(const std::string &sink);
    std::atomic<double> FAiredMs{0};
    std::vector<std::int16_t> FSignal;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FStarted{false};
    bool FOk = false;
    std::thread FThread;
};

// 16-bit interleaved test signal: sine leftHz on the left, rightHz on the right.
std::vector<std::int16_t> MakeTone(int rate, int channels, double seconds, double leftHz,
                                   double leftAmp, double rightHz, double rightAmp,
                                   std::int64_t startFrame = 0);

// Writes the 16-bit interleaved samples into a WMA file through our encoder.
bool EncodeWma(const std::string &path, const std::vector<std::int16_t> &pcm, int rate,
               int channels, DWORD bitrate);

// Writes a recording as the decks write one: a lead-in frame of silence, the samples, and the
// span (the first sample taken at firstMs, ms since the epoch).
bool EncodeRecording(const std::string &path, const std::vector<std::int16_t> &pcm, int rate,
                     int channels, DWORD bitrate, std::int64_t firstMs);

// A signal in which every sample differs from its neighbours' places: a rising sweep on the
// left and noise on the right, so that a position off by one sample shows.
std::vector<std::int16_t> MakeSweep(int rate, int channels, double seconds);

// Leaves at path a WMA file as a killed writer leaves it (no length in its header, no index),
// holding at least seconds of a tone: the writer is a process of its own, killed. fixture: the
// writer program's path.
bool MakeKilledRecording(const std::string &fixture, const std::string &path, double seconds,
                         std::int64_t spanFirstMs = 0);
// Leaves at path a recording of that kind (by its extension) as a writer killed before its first
// audio packet leaves it: its header and nothing more.
bool MakeHeaderOnlyRecording(const std::string &fixture, const std::string &path,
                             std::int64_t spanFirstMs);
// Cuts an ASF file just after its data object's header: a file with no audio at all.
bool CutToHeader(const std::string &path);

// Writes 16-bit PCM as a WAV file: exact samples for tests that must find a given one.
bool WriteWav(const std::string &path, const std::vector<std::int16_t> &pcm, int rate,
              int channels);
// The samples of a 16-bit PCM WAV file whose data chunk follows a plain 16-byte format chunk (as
// WriteWav and the exporter write them); empty when it is not one.
std::vector<std::int16_t> ReadWav(const std::string &path, int *rate = nullptr);
