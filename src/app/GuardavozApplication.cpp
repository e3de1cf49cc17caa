/*
 * Catches what escapes an event handler, names the exception's type and the place it came from,
 * and passes both to the handler, or to the critical log while none is set.
 */
#include "GuardavozApplication.h"

#include "ExceptionHandler.h"

#include <QMetaEnum>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

QString Demangle(const char *name) {
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter. "St13runtime_error"
    // becomes "std::runtime_error"; a name it cannot read is shown raw.
    std::unique_ptr<char, void (*)(void *)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

} // namespace

TGuardavozApplication::TGuardavozApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TGuardavozApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        // typeid on the reference gives the thrown class, not std::exception.
        Report(QString::fromUtf8(e.what()), Demangle(typeid(e).name()), receiver, event);
    } catch (...) {
        // Works only inside the catch block; for "throw 5" it leads to "int".
        const std::type_info *type = abi::__cxa_current_exception_type();
        Report(QStringLiteral("Excepción sin mensaje"),
               type ? Demangle(type->name()) : QStringLiteral("desconocido"), receiver, event);
    }
    return false;
}

void TGuardavozApplication::Report(const QString &message, const QString &type, QObject *receiver,
                                   QEvent *event) {
    // The three-argument arg() fills all places at once, so a "%1" inside an object name stays as
    // text.
    QString context =
        QStringLiteral("%1 \"%2\", evento %3")
            .arg(
                QString::fromLatin1(receiver->metaObject()->className()), receiver->objectName(),
                QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())));
    if (FHandler)
        FHandler->Handle(message, type, context);
    else
        qCritical("%s: %s (%s)", qPrintable(type), qPrintable(message), qPrintable(context));
}
