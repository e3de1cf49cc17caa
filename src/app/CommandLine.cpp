/*
 * Turns the command line into one TCommand and carries out several of the commands that need no
 * window. ParseCommand chooses from the raw arguments; the Run… functions then do the work, taking
 * their streams as parameters and returning the process's exit status. RunInfoCommand needs the
 * whole argument list, program name included, while the others that take arguments expect just
 * those after their option. Each checks its arguments before it reads a secret or writes a file,
 * so a malformed call changes nothing.
 */
#include "CommandLine.h"

#include "CEVersionInfo.h"
#include "DeckSettingsCommand.h"
#include "ExportCommand.h"
#include "IniFile.h"
#include "LossAcknowledgements.h"
#include "SigningKey.h"
#include "SmtpSecret.h"
#include "Verify.h"
#include "WebServer.h"
#include "WebUsers.h"

#include <QFileInfo>

#include <cstring>

#include <termios.h>
#include <unistd.h>

namespace {

// qPrintable gives the text in the system's local 8-bit encoding; its temporary buffer lives until
// the end of the statement, long enough for fputs but not to be kept in a variable.
void Say(std::FILE *to, const QString &text) {
    std::fputs(qPrintable(text + u'\n'), to);
}

// The keys, as lines that fit a terminal under the option they belong to.
QString WrappedKeys() {
    QString text, line;
    for (const QString &key : DeckSettingsCommand::Keys()) {
        // The 2 counts the comma and space before the key. With 60 characters on the line, a key
        // of 8 makes exactly 70 and stays; one of 9 makes 71 and starts a new line. The test for
        // an empty line keeps a very long first key from leaving a blank line before it. The
        // indentation of the continuation lines is not counted.
        if (!line.isEmpty() && line.size() + key.size() + 2 > 70) {
            text += line + QStringLiteral(",\n        ");
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(", ")) + key;
    }
    return text + line;
}

// The settings keys fill %1 from the same list RunConfigureCommand prints, so a key added there
// shows up here by itself. The exit codes in the text are written by hand and have to follow the
// functions that return them.
QString Usage() {
    return QStringLiteral(
               "Uso: guardavoz [opción]\n"
               "Sin opciones abre la ventana de las cabinas y graba; sin pantalla (un servicio, "
               "una\n"
               "sesión por ssh) graba sin ventana.\n"
               "\n"
               "Opciones:\n"
               "  --exportar <estación> <aaaa-MM-ddTHH:mm:ss> <segundos> "
               "<salida.wav|.wma|.mp3|.opus|.flac> [<muestreo Hz>]\n"
               "        escribe en un archivo lo que la estación grabó en ese lapso, sin abrir\n"
               "        ventana ni grabar, al muestreo de su primera grabación o al indicado.\n"
               "        Salida: 0 completo, 3 con huecos o sin grabaciones,\n"
               "        2 argumentos no válidos o estación desconocida, 1 no se pudo escribir.\n"
               "  --configurar <cabina> [clave=valor …]\n"
               "        cambia la configuración de una cabina (1 a 4) sin ventana, con las mismas\n"
               "        comprobaciones del panel; sin pares muestra la configuración actual.\n"
               "        Claves: %1.\n"
               "  --clave-smtp\n"
               "        lee de la entrada estándar la contraseña del servidor de correo (una "
               "línea)\n"
               "        y la guarda aparte, legible solo por su dueño.\n"
               "  --usuario <nombre> escucha|admin|borrar\n"
               "        crea o cambia una cuenta de la página web (la contraseña, de al menos 8\n"
               "        caracteres, se lee de la entrada estándar) o la borra. «escucha» oye y\n"
               "        descarga; «admin» además ve la actividad y las métricas.\n"
               "  --verificar <carpeta o archivo> [--clave <guardavoz.pub>]\n"
               "        comprueba cada grabación contra el manifiesto de su día, cada manifiesto\n"
               "        contra su firma y el anterior, y las sumas .sha256 de las exportaciones.\n"
               "        Salida: 0 todo coincide, 4 hay problemas (una línea por cada uno).\n"
               "  --visto <estación>\n"
               "        marca como vista la pérdida de audio que avisa la estación: deja de\n"
               "        avisarse (el registro y el correo la guardan).\n"
               "  --reproductor\n"
               "        abre solo el reproductor, sin cabinas, también junto al programa que ya\n"
               "        graba (el servicio); no cambia la configuración.\n"
               "  --help, -h\n"
               "        muestra esta ayuda.\n"
               "  --version\n"
               "        muestra la versión del programa.\n"
               "  DEBUG\n"
               "        activa el modo de depuración.\n"
               "\n"
               "La configuración está en ~/.config/guardavoz/ (o junto al programa, si se puede\n"
               "escribir allí).")
        .arg(WrappedKeys());
}

// One line of standard input, not echoed when it is a terminal (asked with prompt there).
QByteArray ReadSecretLine(std::FILE *in, std::FILE *err, const QString &prompt) {
    const int fd = ::fileno(in);
    termios before{};
    // Piped or redirected input fails this test: no prompt is written and no terminal mode is
    // touched, so scripts can feed the secret in silence.
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &before) == 0;
    if (terminal) {
        Say(err, prompt);
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    QByteArray line;
    // c is an int so that EOF stays distinct from a byte of value 255. Past 4096 bytes the line is
    // still read to its end but no longer kept, which bounds the memory and leaves the stream at
    // the start of the next line.
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';)
        if (line.size() < 4096)
            line += char(c);
    // The saved mode is put back before returning; otherwise the user's shell would be left
    // without echo after the program ends.
    if (terminal)
        ::tcsetattr(fd, TCSANOW, &before);
    // A line that ends in CR LF would otherwise carry the CR into the password.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The options Qt's application takes itself (each with a value where it has one): any other
// argument that begins with a dash is no option of this program.
bool QtOption(const QString &option, bool *takesValue) {
    static const QStringList withValue = {"-platform",
                                          "-platformpluginpath",
                                          "-platformtheme",
                                          "-plugin",
                                          "-qwindowgeometry",
                                          "-qwindowicon",
                                          "-qwindowtitle",
                                          "-session",
                                          "-style",
                                          "-stylesheet",
                                          "-display",
                                          "-geometry",
                                          "-title",
                                          "-name",
                                          "-visual",
                                          "-ncols",
                                          "-cmap",
                                          "-qmljsdebugger"};
    static const QStringList alone = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    *takesValue = withValue.contains(option);
    return *takesValue || alone.contains(option);
}

// The first argument (after the program's name) that is no option of this program nor Qt's;
// empty when there is none.
QString UnknownOption(const QStringList &arguments) {
    // Starts at 1 because the program's name is at 0. Any argument with two dashes is returned at
    // once, even a valid one, so the caller must have dealt with the known options before. Words
    // without a dash, such as DEBUG, and a lone "-" pass.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(QLatin1String("--")))
            return argument;
        bool takesValue = false;
        if (argument.size() > 1 && argument.startsWith(u'-') && argument != QLatin1String("-h")) {
            if (!QtOption(argument, &takesValue))
                return argument;
            // Steps over the option's value so that it is not judged as an option itself. With
            // "-style fusion --x", i goes from 1 to 2 here and to 3 in the loop, where --x is
            // found.
            if (takesValue)
                ++i;
        }
    }
    return {};
}

} // namespace

// Works on argv alone, so it can run before any Qt application object exists. The commands with
// arguments of their own count only in first place: "--visto" as a second argument is not seen as
// a command and ends up as Unknown.
TCommand ParseCommand(int argc, char *argv[]) {
    if (argc < 2)
        return TCommand::Run;
    const char *first = argv[1];
    if (std::strcmp(first, "--exportar") == 0)
        return TCommand::Export;
    if (std::strcmp(first, "--configurar") == 0)
        return TCommand::Configure;
    if (std::strcmp(first, "--clave-smtp") == 0)
        return TCommand::SmtpPassword;
    if (std::strcmp(first, "--usuario") == 0)
        return TCommand::WebUser;
    if (std::strcmp(first, "--verificar") == 0)
        return TCommand::Verify;
    if (std::strcmp(first, "--visto") == 0)
        return TCommand::MarkSeen;
    if (std::strcmp(first, "--reproductor") == 0)
        return TCommand::Player;
    // Help and version are accepted in any position, and the first of the two wins. This comes
    // after the commands above, so "--exportar --help" is still an export, and before
    // UnknownOption, which would report --help as unknown.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return TCommand::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return TCommand::Version;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return UnknownOption(arguments).isEmpty() ? TCommand::Run : TCommand::Unknown;
}

int RunInfoCommand(TCommand command, const QStringList &arguments, std::FILE *out, std::FILE *err) {
    if (command == TCommand::Help) {
        Say(out, Usage());
        return 0;
    }
    if (command == TCommand::Version) {
        const TCEVersionInfo version;
        Say(out, QStringLiteral("Guardavoz %1").arg(version.FileVersion));
        return 0;
    }
    // Every command other than Help and Version lands here, so this function is meant for those
    // two and Unknown alone. UnknownOption is run again to name the argument that ParseCommand
    // stopped at.
    Say(err, QStringLiteral("Opción desconocida: %1\nPruebe «guardavoz --help».")
                 .arg(UnknownOption(arguments)));
    return 2;
}

int RunSmtpPasswordCommand(const TAppPaths &paths, std::FILE *in, std::FILE *out, std::FILE *err) {
    const QByteArray line =
        ReadSecretLine(in, err, QStringLiteral("Contraseña del servidor de correo:"));
    // An empty line or an input already at its end leaves the password stored earlier as it was;
    // this command cannot be used to clear it.
    if (line.isEmpty()) {
        Say(err, QStringLiteral("No se leyó ninguna contraseña: no se cambió nada."));
        return 1;
    }
    try {
        SmtpSecret::Write(paths.SmtpPasswordFile(), line);
    } catch (const std::exception &error) {
        Say(err, QString::fromUtf8(error.what()));
        return 1;
    }
    Say(out, QStringLiteral("Contraseña del servidor de correo guardada en %1 (solo su dueño "
                            "puede leerla).")
                 .arg(paths.SmtpPasswordFile()));
    return 0;
}

int RunConfigureCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                        std::FILE *err) {
    bool number = false;
    // A missing argument gives 0 with number still false, and text that is not a number also
    // leaves it false, so both get the usage message along with numbers outside 1 to 4.
    const int deck = arguments.isEmpty() ? 0 : arguments.first().toInt(&number);
    if (!number || deck < 1 || deck > 4) {
        Say(err, QStringLiteral("Uso: guardavoz --configurar <cabina 1 a 4> [clave=valor …]"));
        return 2;
    }
    // Decks are numbered from 1 for the user and from 0 in the paths: deck 4 asks for file 3.
    const QString file = paths.DeckSettingsFile(deck - 1);
    if (arguments.size() == 1) {
        const TIniFile ini(file);
        for (const QString &key : DeckSettingsCommand::Keys())
            Say(out, key + u'=' + ini.ReadString(QStringLiteral("CONFIG"), key, {}));
        return 0;
    }
    QList<QPair<QString, QString>> pairs;
    for (const QString &argument : arguments.mid(1)) {
        const qsizetype equals = argument.indexOf(u'=');
        // Refuses both a missing "=" (-1) and an empty key (0). The split is at the first "=", so
        // "Ruta=/a=b" gives the key "Ruta" and the value "/a=b", and "Ruta=" gives an empty value.
        // All pairs are split before any is applied, so a bad one at the end still leaves the file
        // alone.
        if (equals <= 0) {
            Say(err, QStringLiteral("Se espera clave=valor: %1").arg(argument));
            return 2;
        }
        pairs.append({argument.left(equals), argument.mid(equals + 1)});
    }
    QStringList errors;
    try {
        errors = DeckSettingsCommand::Apply(file, pairs);
    } catch (const std::exception &error) {
        // An exception joins the list of errors and so gets the same ending: exit 2 and the
        // statement that nothing changed. That statement holds only as long as Apply writes
        // nothing when it reports an error or throws.
        errors << QString::fromUtf8(error.what());
    }
    if (!errors.isEmpty()) {
        for (const QString &error : errors)
            Say(err, error);
        Say(err, QStringLiteral("No se cambió nada en %1.").arg(file));
        return 2;
    }
    Say(out, QStringLiteral("Cabina %1: configuración guardada en %2.").arg(deck).arg(file));
    // Kept all the same: a disk mounted later is normal, but a typing error should be seen now.
    for (const auto &[key, value] : pairs)
        if (DeckSettingsCommand::KeyMeant(key) == QLatin1String("Ruta") &&
            !QFileInfo(value.trimmed()).isDir())
            Say(err, QStringLiteral("Aviso: la carpeta %1 no existe todavía (se guarda igual: "
                                    "puede ser un disco que se monta después).")
                         .arg(value.trimmed()));
    // The warnings about folders go to err but do not alter the status, because the settings have
    // been written by then.
    return 0;
}

int RunWebUserCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *in,
                      std::FILE *out, std::FILE *err) {
    // "borrar" is let through beside the roles because it takes the same place on the command
    // line. The check comes before the password is read, so a mistyped role is refused without
    // asking for one.
    if (arguments.size() != 2 || !TWebUsers::ValidName(arguments.at(0)) ||
        (!TWebUsers::ValidRole(arguments.at(1)) && arguments.at(1) != QLatin1String("borrar"))) {
        Say(err, QStringLiteral("Uso: guardavoz --usuario <nombre> escucha|admin|borrar\n"
                                "El nombre lleva letras, cifras, «.», «_» o «-» (hasta 32)."));
        return 2;
    }
    const QString name = arguments.at(0), role = arguments.at(1);
    TWebUsers users(TWebServer::UsersFile(paths.ConfigFolder));
    try {
        // Removal returns from inside this branch, so it never reaches the password prompt. A name
        // with no account is reported with exit 1, not taken as done.
        if (role == QLatin1String("borrar")) {
            if (!users.Remove(name)) {
                Say(err, QStringLiteral("No hay ningún usuario %1.").arg(name));
                return 1;
            }
            Say(out, QStringLiteral("Usuario %1 borrado.").arg(name));
            return 0;
        }
        const QByteArray password = ReadSecretLine(
            in, err, QStringLiteral("Contraseña de %1 (al menos 8 caracteres):").arg(name));
        users.Set(name, role, password);
    } catch (const std::exception &error) {
        Say(err, QString::fromUtf8(error.what()));
        return 1;
    }
    Say(out, QStringLiteral("Usuario %1 (%2) guardado en %3.")
                 .arg(name, role, TWebServer::UsersFile(paths.ConfigFolder)));
    return 0;
}

int RunVerifyCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                     std::FILE *err) {
    QStringList targets;
    QString keyFile = TSigningKey::PublicFile(paths.ConfigFolder);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // --clave may stand before or after the target, and the last one given wins. Without a
        // value after it, it counts as a target: "carpeta --clave" makes two targets and gets the
        // usage message instead of falling back to the default key.
        if (arguments.at(i) == QLatin1String("--clave") && i + 1 < arguments.size())
            keyFile = arguments.at(++i);
        else
            targets << arguments.at(i);
    }
    const QString target = targets.size() == 1 ? targets.first() : QString();
    if (target.isEmpty()) {
        Say(err, QStringLiteral("Uso: guardavoz --verificar <carpeta o archivo> [--clave "
                                "<guardavoz.pub>]"));
        return 2;
    }
    const TSigningKey key = TSigningKey::LoadPublic(keyFile);
    // Without a valid public key no signature could be checked, so this ends with 2, kept apart
    // from the 4 that means problems were found.
    if (!key.Valid()) {
        Say(err, QStringLiteral("No hay clave pública en %1 para comprobar las firmas; indique "
                                "otra con --clave.")
                     .arg(keyFile));
        return 2;
    }
    Say(out,
        QStringLiteral("Verificando %1 con la clave %2 (%3)").arg(target, key.KeyId(), keyFile));
    // Progress goes to err and problems to out, so a redirected report holds no progress lines.
    // The flush shows each step as it happens even when err is buffered.
    const TVerifyReport report = VerifyPath(target, key, [err](const QString &progress) {
        Say(err, progress);
        std::fflush(err);
    });
    for (const QString &problem : report.Problems)
        Say(out, problem);
    Say(out, report.Summary());
    return report.Ok() ? 0 : 4;
}

int RunMarkSeenCommand(const QStringList &arguments, const TAppPaths &paths, std::FILE *out,
                       std::FILE *err) {
    if (arguments.size() != 1 || arguments.first().isEmpty()) {
        Say(err, QStringLiteral("Uso: guardavoz --visto <estación>"));
        return 2;
    }
    QString station;
    // No folder for the typed name means that the station is unknown. From here on the name in
    // station is used, not the typed text, so the mark is stored under the name that
    // StationFolders gives back.
    if (StationFolders(paths, arguments.first(), &station).isEmpty()) {
        Say(err, QStringLiteral("Estación desconocida: %1 (ninguna cabina la graba)")
                     .arg(arguments.first()));
        return 2;
    }
    // Records that the mark came from the command line and from which user, as in "--visto: ana";
    // with USER unset just the prefix remains.
    const QString who = QStringLiteral("--visto: ") + qEnvironmentVariable("USER");
    const QString file = TLossAcknowledgements::File(paths.ConfigFolder);
    if (!TLossAcknowledgements(file).Mark(station, who, QDateTime::currentDateTime())) {
        Say(err, QStringLiteral("No se pudo escribir %1: no se marcó nada.").arg(file));
        return 1;
    }
    Say(out, QStringLiteral("Pérdida de audio de %1 marcada como vista.").arg(station));
    return 0;
}
