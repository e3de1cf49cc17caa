#pragma once

#include <QString>

// The keys of the main settings file, section "CONFIG", and what reading them gives.
namespace MainKeys {
inline constexpr char Section[] = "CONFIG";
inline constexpr char Pass[] = "PASS";
inline constexpr char Ruta[] = "RUTA";
// The output "Reproductor" plays on (the sound server's name); empty: the server's default.
inline constexpr char Salida[] = "SALIDA";
inline constexpr char Mail[] = "MAIL";
inline constexpr char SmtpServer[] = "SMTPServer";
inline constexpr char SmtpPuerto[] = "SMTPPuerto";
inline constexpr char LimiteMB[] = "LIMITEMB";
inline constexpr char Activo[] = "ACTIVO";
// How the mail server is reached: NINGUNA (absent: as before), STARTTLS or SSL; the login
// (empty: none); a PEM file of extra trusted certificates. The password is never here.
inline constexpr char SmtpSeguridad[] = "SMTPSeguridad";
inline constexpr char SmtpUsuario[] = "SMTPUsuario";
inline constexpr char SmtpCA[] = "SMTPCA";
// Where every alert is also POSTed as JSON (https://, or http:// on 127.0.0.1), and a PEM file
// of extra trusted authorities for it.
inline constexpr char AvisoUrl[] = "AVISOURL";
inline constexpr char AvisoCA[] = "AVISOCA";
inline constexpr char PuedeSeparar[] = "PUEDESEPARAR";
// 1 while the window is locked: a program closed (or stopped) locked starts locked.
inline constexpr char Bloqueado[] = "BLOQUEADO";
// Installation parameters: read, never written by the program.
inline constexpr char Canales[] = "CANALES";
inline constexpr char Remitente[] = "REMITENTE";
// Where the error report window sends a report; empty: sending is not offered.
inline constexpr char Soporte[] = "SOPORTE";
} // namespace MainKeys

struct TMainSettings {
    QString PassMD5;
    QString Ruta;
    QString Salida;
    QString Mail;
    QString SmtpServer;
    int SmtpPuerto = 25;
    int LimiteMB = 0;
    bool Activo = false;
    QString SmtpSeguridad; // as written; empty when absent
    QString SmtpUsuario;
    QString SmtpCA;
    QString AvisoUrl;
    QString AvisoCA;
    bool PuedeSeparar = true;
    QString Remitente;
    QString Soporte;
    bool Bloqueado = false;

    // The eight keys in their order, then REMITENTE (default "guardavoz@" + host name).
    static TMainSettings Read(const QString &fileName);
    // Written by the program in one place only: PASS, then RUTA. Throws EIniFileException.
    static void WritePassAndRuta(const QString &fileName, const QString &passMD5,
                                 const QString &ruta);
    // Whether the window is locked. Throws EIniFileException.
    static void WriteBloqueado(const QString &fileName, bool locked);
    static void WriteSalida(const QString &fileName, const QString &output);
};

// The channel count, fixed for the run: read once before the decks are laid out.
int ReadCanales(const QString &fileName);

// "guardavoz@" and the machine's fully qualified name, where the resolver knows one.
// The machine's fully qualified name when it has one, else its plain name.
QString FullHostName();
QString DefaultRemitente();
// Whether an address has a domain with a dot after its "@": a bare host name ("guardavoz@vm")
// is refused by most mail servers.
bool SenderHasDomain(const QString &sender);
