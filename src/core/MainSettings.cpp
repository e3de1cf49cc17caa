#include "MainSettings.h"

#include "IniFile.h"

#include <QSysInfo>

namespace K = MainKeys;

QString DefaultRemitente() {
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    return QStringLiteral("guardavoz@") + host;
}

TMainSettings TMainSettings::Read(const QString &fileName) {
    const TIniFile ini(fileName);
    TMainSettings s;
    s.PassMD5 = ini.ReadString(K::Section, K::Pass, {});
    s.Ruta = ini.ReadString(K::Section, K::Ruta, {});
    s.Mail = ini.ReadString(K::Section, K::Mail, {});
    s.SmtpServer = ini.ReadString(K::Section, K::SmtpServer, {});
    s.SmtpPuerto = ini.ReadInteger(K::Section, K::SmtpPuerto, 25);
    s.LimiteMB = ini.ReadInteger(K::Section, K::LimiteMB, 0);
    s.Activo = ini.ReadBool(K::Section, K::Activo, false);
    s.PuedeSeparar = ini.ReadBool(K::Section, K::PuedeSeparar, true);
    s.Remitente = ini.ReadString(K::Section, K::Remitente, DefaultRemitente());
    s.Soporte = ini.ReadString(K::Section, K::Soporte, {});
    s.Bloqueado = ini.ReadBool(K::Section, K::Bloqueado, false);
    return s;
}

void TMainSettings::WritePassAndRuta(const QString &fileName, const QString &passMD5,
                                     const QString &ruta) {
    TIniFile ini(fileName);
    ini.WriteString(K::Section, K::Pass, passMD5);
    ini.WriteString(K::Section, K::Ruta, ruta);
}

void TMainSettings::WriteBloqueado(const QString &fileName, bool locked) {
    TIniFile(fileName).WriteBool(K::Section, K::Bloqueado, locked);
}

int ReadCanales(const QString &fileName) {
    return TIniFile(fileName).ReadInteger(K::Section, K::Canales, 2);
}
