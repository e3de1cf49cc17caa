/*
 * Loads the main settings into a TMainSettings value and writes back single keys, opening a
 * TIniFile by path for each call and keeping no state. Read fills each field with the stored text
 * or number, or a default when the key is missing. The sender's default is built from the host
 * name, which goes through the system resolver when it has no dot. The writers let the exceptions
 * of TIniFile pass to the caller.
 */
#include "MainSettings.h"

#include "IniFile.h"

#include <QSysInfo>

#include <netdb.h>
#include <sys/socket.h>

namespace K = MainKeys;

QString FullHostName() {
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty() || host.contains(u'.'))
        return host;
    // The machine's own name, fully qualified as the resolver (its hosts file first) knows it.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *found = nullptr;
    QString full = host;
    if (::getaddrinfo(host.toLocal8Bit().constData(), nullptr, &hints, &found) == 0 && found) {
        if (found->ai_canonname) {
            const QString canonical = QString::fromLocal8Bit(found->ai_canonname);
            // A canonical name without a dot adds nothing, and one ending in a dot is not taken
            // either; the plain host name is then returned.
            if (canonical.contains(u'.') && !canonical.endsWith(u'.'))
                full = canonical;
        }
        ::freeaddrinfo(found);
    }
    return full;
}

QString DefaultRemitente() {
    QString host = FullHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return QStringLiteral("guardavoz@") + host;
}

bool SenderHasDomain(const QString &sender) {
    const qsizetype at = sender.lastIndexOf(u'@');
    const QString domain = at >= 0 ? sender.mid(at + 1) : QString();
    return domain.contains(u'.') && !domain.startsWith(u'.') && !domain.endsWith(u'.');
}

TMainSettings TMainSettings::Read(const QString &fileName) {
    const TIniFile ini(fileName);
    TMainSettings s;
    s.PassMD5 = ini.ReadString(K::Section, K::Pass, {});
    s.Ruta = ini.ReadString(K::Section, K::Ruta, {});
    s.Salida = ini.ReadString(K::Section, K::Salida, {});
    s.Mail = ini.ReadString(K::Section, K::Mail, {});
    s.SmtpServer = ini.ReadString(K::Section, K::SmtpServer, {});
    s.SmtpPuerto = ini.ReadInteger(K::Section, K::SmtpPuerto, 25);
    s.LimiteMB = ini.ReadInteger(K::Section, K::LimiteMB, 0);
    s.Activo = ini.ReadBool(K::Section, K::Activo, false);
    s.PuedeSeparar = ini.ReadBool(K::Section, K::PuedeSeparar, true);
    // The default is an argument, so the host name is looked up on each Read, even when REMITENTE
    // is present.
    s.Remitente = ini.ReadString(K::Section, K::Remitente, DefaultRemitente());
    // Normalized here so that " starttls " compares equal to "STARTTLS"; the value itself is not
    // checked.
    s.SmtpSeguridad = ini.ReadString(K::Section, K::SmtpSeguridad, {}).trimmed().toUpper();
    s.SmtpUsuario = ini.ReadString(K::Section, K::SmtpUsuario, {});
    s.SmtpCA = ini.ReadString(K::Section, K::SmtpCA, {});
    s.AvisoUrl = ini.ReadString(K::Section, K::AvisoUrl, {}).trimmed();
    s.AvisoCA = ini.ReadString(K::Section, K::AvisoCA, {});
    s.Soporte = ini.ReadString(K::Section, K::Soporte, {});
    s.Bloqueado = ini.ReadBool(K::Section, K::Bloqueado, false);
    return s;
}

void TMainSettings::WritePassAndRuta(const QString &fileName, const QString &passMD5,
                                     const QString &ruta) {
    TIniFile ini(fileName);
    // Two separate writes: if the second throws, PASS has already been stored.
    ini.WriteString(K::Section, K::Pass, passMD5);
    ini.WriteString(K::Section, K::Ruta, ruta);
}

void TMainSettings::WriteSalida(const QString &fileName, const QString &output) {
    TIniFile ini(fileName);
    // An unchanged output leaves the file untouched. A missing key reads as empty, so choosing the
    // empty output does not create it.
    if (ini.ReadString(K::Section, K::Salida, {}) != output)
        ini.WriteString(K::Section, K::Salida, output);
}

void TMainSettings::WriteBloqueado(const QString &fileName, bool locked) {
    TIniFile(fileName).WriteBool(K::Section, K::Bloqueado, locked);
}

int ReadCanales(const QString &fileName) {
    return TIniFile(fileName).ReadInteger(K::Section, K::Canales, 2);
}
