#pragma once

#include "PlayerLink.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <string>

// The background search for a file's cue point: the start of its quiet tail, found by reading
// one-second blocks backwards from the end until a sample reaches the cue level. The result
// (the tail's length in seconds) goes to the player on the user-interface thread while the
// search waits; a search that was asked to end, or whose player has loaded another file since
// or is gone, delivers nothing.
class TDecodeThread : public QThread {
    Q_OBJECT
public:
    TDecodeThread(QString fileName, int cueLevel, TPlayerLinkPtr link, quint64 generation);

    double CueSecs() const { return FCueSecs; }

    // The search itself, on the calling thread. False when terminated() answered true (polled
    // before every block and every sample); *cueSecs is 0 when the file cannot be decoded or no
    // sample reaches the level.
    static bool Search(const std::string &path, int cueLevel,
                       const std::function<bool()> &terminated, double *cueSecs);

protected:
    void run() override;

private:
    const QString FFileName;
    const int FCueLevel;
    const TPlayerLinkPtr FLink;
    const quint64 FGeneration;
    std::atomic<double> FCueSecs{0};
};
