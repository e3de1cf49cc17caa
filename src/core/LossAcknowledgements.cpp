#include "LossAcknowledgements.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

QString TLossAcknowledgements::File(const QString &configFolder) {
    return configFolder + QStringLiteral("/perdidas.vistas");
}

bool TLossAcknowledgements::Mark(const QString &station, const QString &who,
                                 const QDateTime &when) const {
    QString line = station + u'\t' + when.toUTC().toString(Qt::ISODateWithMs) + u'\t' + who;
    for (QChar &c : line)
        if (c.unicode() < 0x20 && c != u'\t')
            c = u' ';
    const QByteArray bytes = line.toUtf8() + '\n';
    // O_APPEND makes each write land whole at the end, whoever else writes at the same time.
    const int fd = ::open(QFile::encodeName(FFile).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

qint64 TLossAcknowledgements::Count(const QString &station) {
    QFile in(FFile);
    if (in.open(QIODevice::ReadOnly)) {
        if (in.size() < FReadTo) { // made anew: counted again from its start
            FReadTo = 0;
            FCounts.clear();
        }
        if (in.size() > FReadTo && in.seek(FReadTo)) {
            const QByteArray more = in.read(in.size() - FReadTo);
            // A line still being written is read once it is whole.
            const qsizetype whole = more.lastIndexOf('\n') + 1;
            for (const QByteArray &line : more.left(whole).split('\n')) {
                const qsizetype tab = line.indexOf('\t');
                if (tab > 0)
                    ++FCounts[QString::fromUtf8(line.left(tab)).toLower()];
            }
            FReadTo += whole;
        }
    }
    return FCounts.value(station.toLower());
}
