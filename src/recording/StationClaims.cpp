/*
 * Keeps one process-wide table from station folder to the deck that claims it. A caller builds
 * keys with Key, asks Holder for a conflict and only then calls Claim, since Claim itself does not
 * check.
 */
#include "StationClaims.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace StationClaims {

namespace {

QHash<QString, const void *> &Claims() {
    static QHash<QString, const void *> claims;
    return claims;
}

} // namespace

QString Key(const QString &recordingFolder, const QString &station) {
    QString folder = QDir::cleanPath(recordingFolder);
    // Empty when the folder does not exist; the cleaned path then serves as the key.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty())
        folder = canonical;
    return folder + u'/' + station.toCaseFolded();
}

const void *Holder(const QStringList &keys, const void *deck) {
    for (const QString &key : keys) {
        const void *holder = Claims().value(key, nullptr);
        if (holder && holder != deck)
            return holder;
    }
    return nullptr;
}

void Claim(const void *deck, const QStringList &keys) {
    // The new keys replace the deck's earlier ones instead of adding to them.
    Release(deck);
    for (const QString &key : keys)
        Claims().insert(key, deck);
}

void Release(const void *deck) {
    auto &claims = Claims();
    // erase returns the next entry, so the walk goes on correctly after a removal.
    for (auto it = claims.begin(); it != claims.end();)
        it = it.value() == deck ? claims.erase(it) : std::next(it);
}

} // namespace StationClaims
