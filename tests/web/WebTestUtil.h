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
    // The data chunk's samples, whatever chunks come before or after it.
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        quint32 size = 0;
        std::memcpy(&size, wav.constData() + at + 4, 4);
        if (wav.mid(at, 4) == "data") {
            const qsizetype bytes = std::min<qsizetype>(size, wav.size() - at - 8);
            std::vector<std::int16_t> samples(size_t(bytes / 2));
            if (!samples.empty())
                std::memcpy(samples.data(), wav.constData() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + qsizetype(size) + (size % 2);
    }
    return {};
}

// A WAV's ICMT text (its LIST INFO comment).
inline QString WavComment(const QByteArray &wav) {
    const qsizetype at = wav.lastIndexOf("ICMT");
    if (at < 0 || at + 8 > wav.size())
        return {};
    quint32 size = 0;
    std::memcpy(&size, wav.constData() + at + 4, 4);
    return QString::fromUtf8(wav.mid(at + 8, size)).remove(QChar(0));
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
