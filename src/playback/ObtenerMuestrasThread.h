#pragma once

#include "OrvLists.h"
#include "PlayerLink.h"

#include <QString>
#include <QThread>

#include <functional>
#include <string>

// The background waveform reader: decodes the whole file as one channel and reduces it to
// about 500 blocks of equal byte length, each kept as its largest and its smallest sample. The
// list goes to the player on the user-interface thread while the reader waits; a player that
// loaded another file since, or is gone, gets nothing.
class TObtenerMuestrasThread : public QThread {
    Q_OBJECT
public:
    TObtenerMuestrasThread(QString fileName, TPlayerLinkPtr link, quint64 generation);

    // The reduction itself, on the calling thread. False when the file cannot be opened (or
    // terminated() answered true, polled before every block).
    static bool ReadEnvelope(const std::string &path, TIntegerList &samples,
                             const std::function<bool()> &terminated);
    // One block's extremes, both starting at 0: (largest, smallest).
    static void BlockExtremes(const std::int16_t *samples, size_t count, int &maximum,
                              int &minimum);

protected:
    void run() override;

private:
    const QString FFileName;
    const TPlayerLinkPtr FLink;
    const quint64 FGeneration;
};
