#include "ExportCommand.h"

#include "Exporter.h"
#include "IniFile.h"

#include <QDir>

namespace {

void Say(std::FILE *to, const QString &text) {
    std::fputs(qPrintable(text + u'\n'), to);
}

} // namespace

QStringList StationFolders(const TAppPaths &paths, const QString &station, QString *spelledName) {
    // The name as a deck spells it, or, when none does, as one spells it in another case:
    // what the operator types need not match the case of the folder.
    QStringList spellings;
    for (int deck = 0; deck < 4; ++deck) {
        const TIniFile ini(paths.DeckSettingsFile(deck));
        spellings << ini.ReadString("CONFIG", QString::fromUtf8("Estación1"), {});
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
                if (!folders.contains(folder))
                    folders << folder;
            }
    }
    return folders;
}

int RunExportCommand(const QStringList &arguments, const TAppPaths &paths, const QDateTime &now,
                     std::FILE *out, std::FILE *err) {
    if (arguments.size() != 4) {
        Say(err, QStringLiteral("Uso: guardavoz --exportar <estación> <aaaa-MM-ddTHH:mm:ss> "
                                "<segundos> <salida.wav|.wma>"));
        return 2;
    }
    TExportRequest request;
    request.Station = arguments.at(0);
    request.Start = QDateTime::fromString(arguments.at(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    bool number = false;
    request.Seconds = arguments.at(2).toLongLong(&number);
    request.Output = QDir::current().absoluteFilePath(arguments.at(3));
    if (!request.Start.isValid()) {
        Say(err, QStringLiteral("Fecha y hora no válidas: %1 (se espera aaaa-MM-ddTHH:mm:ss)")
                     .arg(arguments.at(1)));
        return 2;
    }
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
    const QString problem = ExportRequestError(request, now);
    if (!problem.isEmpty()) {
        Say(err, problem);
        return 2;
    }
    const TExportResult result = ExportRange(request, now);
    if (!result.Skipped.isEmpty()) {
        Say(err, QStringLiteral("Archivos no usados:"));
        for (const QString &skipped : result.Skipped)
            Say(err, QStringLiteral("  ") + skipped);
    }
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
    return 3;
}
