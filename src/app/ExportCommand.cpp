/*
 * Runs an export from the command line: it checks the arguments one by one, resolves the station
 * to its folders and hands a filled request to ExportRange. StationFolders makes two passes over
 * the four decks' settings, first to settle how the station is spelled and then to collect the
 * folders under that spelling. Each failed check returns at once with its exit code, before
 * anything is exported. Only the final success line goes to out; errors, notices and gaps go to
 * err, so a script can read them apart.
 */
#include "ExportCommand.h"

#include "Moment.h"

#include "Exporter.h"
#include "IniFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

void Say(std::FILE *to, const QString &text) {
    std::fputs(qPrintable(text + u'\n'), to);
}

} // namespace

// An exact match wins over one that differs in case. With "Norte" in a deck, typing "norte" gives
// "Norte"; if another deck records "norte", the typed name stands and only that folder is
// collected.
QStringList StationFolders(const TAppPaths &paths, const QString &station, QString *spelledName) {
    // The name as a deck spells it, or, when none does, as one spells it in another case:
    // what the operator types need not match the case of the folder.
    QStringList spellings;
    for (int deck = 0; deck < 4; ++deck) {
        const TIniFile ini(paths.DeckSettingsFile(deck));
        spellings << ini.ReadString("CONFIG", QString::fromUtf8("Estación1"), {});
        // The second station counts only while the deck is split; a name left in the settings of
        // an unsplit deck is ignored.
        if (ini.ReadBool("CONFIG", "Separar", false))
            spellings << ini.ReadString("CONFIG", QString::fromUtf8("Estación2"), {});
    }
    QString spelled = station;
    if (!spellings.contains(station))
        for (const QString &n : spellings)
            if (!n.isEmpty() && n.compare(station, Qt::CaseInsensitive) == 0) {
                spelled = n;
                break;
            }
    // RunExportCommand passes the same string as station and as spelledName, so this assignment
    // changes station too: from here on only spelled may be read.
    if (spelledName)
        *spelledName = spelled;
    QStringList folders;
    for (int deck = 0; deck < 4; ++deck) {
        const TIniFile ini(paths.DeckSettingsFile(deck));
        const QString root = ini.ReadString("CONFIG", "Ruta", {});
        if (root.isEmpty())
            continue;
        QStringList names{ini.ReadString("CONFIG", QString::fromUtf8("Estación1"), {})};
        if (ini.ReadBool("CONFIG", "Separar", false))
            names << ini.ReadString("CONFIG", QString::fromUtf8("Estación2"), {});
        for (const QString &name : names)
            if (!name.isEmpty() && name == spelled) {
                const QString folder = QDir(root).filePath(name);
                // Two decks with the same root and station give the same path, which must be
                // listed once.
                if (!folders.contains(folder))
                    folders << folder;
            }
    }
    return folders;
}

int RunExportCommand(const QStringList &arguments, const TAppPaths &paths, const QDateTime &now,
                     std::FILE *out, std::FILE *err) {
    if (arguments.size() != 4 && arguments.size() != 5) {
        Say(err, QStringLiteral("Uso: guardavoz --exportar <estación> <aaaa-MM-ddTHH:mm:ss> "
                                "<segundos> <salida.wav|.wma|.mp3|.opus|.flac> [<muestreo Hz>]"));
        return 2;
    }
    TExportRequest request;
    if (arguments.size() == 5) {
        bool rate = false;
        // toInt refuses trailing text, so "44100Hz" fails as "abc" does. Without a fifth argument
        // Rate keeps the request's default.
        request.Rate = arguments.at(4).toInt(&rate);
        if (!rate || request.Rate <= 0) {
            Say(err, QStringLiteral("Muestreo no válido: %1 (Hz)").arg(arguments.at(4)));
            return 2;
        }
    }
    request.Station = arguments.at(0);
    const TMoment start = ParseMoment(arguments.at(1));
    // Tested before the general case to explain the clock change. From "2024-03-31T02:30:00",
    // mid(11, 8) takes "02:30:00" and left(10) takes "2024-03-31".
    if (start.Problem == TMoment::TProblem::Skipped) {
        Say(err, QStringLiteral("La hora %1 no existe el %2: los relojes se adelantan esa noche.")
                     .arg(arguments.at(1).mid(11, 8), arguments.at(1).left(10)));
        return 2;
    }
    if (start.Problem != TMoment::TProblem::None) {
        Say(err, QStringLiteral("Fecha y hora no válidas: %1 (se espera aaaa-MM-ddTHH:mm:ss, "
                                "con Z o +HH:MM para una hora exacta)")
                     .arg(arguments.at(1)));
        return 2;
    }
    request.Start = start.At;
    // The autumn's repeated hour: the first pass, and how to name the second.
    if (start.Repeated) {
        // A local time prints in ISO form without its offset, and both passes would look alike;
        // fixing the offset yields, say, "02:30:00+02:00" and "02:30:00+01:00".
        const auto offset = [](const QDateTime &at) {
            return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
        };
        Say(err, QStringLiteral("La hora %1 se repite esa noche: se exporta la primera vez (%2); "
                                "para la segunda, use %3.")
                     .arg(arguments.at(1).left(19), offset(start.At), offset(start.Second)));
    }
    bool number = false;
    request.Seconds = arguments.at(2).toLongLong(&number);
    request.Output = QDir::current().absoluteFilePath(arguments.at(3));
    if (!number) {
        Say(err, QStringLiteral("Duración no válida: %1 (segundos)").arg(arguments.at(2)));
        return 2;
    }
    request.StationFolders = StationFolders(paths, request.Station, &request.Station);
    if (request.StationFolders.isEmpty()) {
        Say(err, QStringLiteral("Estación desconocida: %1 (ninguna cabina la graba)")
                     .arg(request.Station));
        return 2;
    }
    // A folder that cannot be written is an output that cannot be written.
    const QFileInfo folder(QFileInfo(request.Output).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        Say(err, QStringLiteral("No se puede escribir en la carpeta %1.").arg(folder.filePath()));
        return 1;
    }
    const QString problem = ExportRequestError(request, now);
    if (!problem.isEmpty()) {
        Say(err, problem);
        return 2;
    }
    request.User = QStringLiteral("consola");
    const TExportResult result = ExportRange(request, now);
    if (!result.Skipped.isEmpty()) {
        Say(err, QStringLiteral("Archivos no usados:"));
        for (const QString &skipped : result.Skipped)
            Say(err, QStringLiteral("  ") + skipped);
    }
    // Tested before Ok, so that a range with no recordings at all exits with 3 and not with the 1
    // of a failed export.
    if (result.NoRecordings) {
        Say(err, result.Error);
        return 3;
    }
    if (!result.Ok) {
        Say(err, result.Error);
        return 1;
    }
    Say(out, QStringLiteral("Exportado %1: %2 s").arg(request.Output).arg(request.Seconds));
    if (result.Gaps.isEmpty())
        return 0;
    Say(err, QStringLiteral("Partes sin grabación, rellenas con silencio:"));
    for (const auto &gap : result.Gaps)
        Say(err, QStringLiteral("  ") + DescribeGap(gap));
    // The file has been written and announced by now; 3 tells a script that part of it is silence.
    return 3;
}
