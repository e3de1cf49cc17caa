#pragma once

#include "AudioLib.h"
#include "Clock.h"
#include "PulseTestUtil.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Small helpers of the web tests.
namespace WebTest {

inline QByteArray On(const char *sink) {
    return "Dispositivo=" + QByteArray::number(DeviceNumber(QString(sink) + ".monitor")) + "\n";
}

inline void SetNow(TOffsetClock &clock, const QDateTime &at) {
    clock.Shift(clock.Now().msecsTo(at));
}

// 16-bit mono samples of a WAV held in memory (a plain 44-byte header).
inline std::vector<std::int16_t> WavSamples(const QByteArray &wav) {
    std::vector<std::int16_t> samples(size_t(std::max<qsizetype>(0, wav.size() - 44) / 2));
    if (!samples.empty())
        std::memcpy(samples.data(), wav.constData() + 44, samples.size() * 2);
    return samples;
}

// Where the loudest sample of each half lies.
inline std::pair<size_t, size_t> TwoBursts(const std::vector<float> &s) {
    size_t a = 0, b = s.size() / 2;
    for (size_t i = 0; i < s.size(); ++i) {
        size_t &at = i < s.size() / 2 ? a : b;
        if (std::abs(s[i]) > std::abs(s[at]))
            at = i;
    }
    return {a, b};
}

inline bool OwnerOnly(const QString &path) {
    const QFile::Permissions p = QFile::permissions(path);
    return p.testFlag(QFile::ReadOwner) &&
           !(p & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
}

} // namespace WebTest
