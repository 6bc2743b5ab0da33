#include "Platform/SharedLibrary.h"

#include <QLoggingCategory>
#include <dlfcn.h>

Q_LOGGING_CATEGORY(lcLibraries, "pomarel.libraries")

namespace pomarel {

SharedLibrary::SharedLibrary(const char* soname)
    : m_soname(QString::fromLatin1(soname))
{
    // Every function bound now: a library that loads is one whose calls all
    // work, and no later call stops the process on a missing symbol.
    m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = dlerror();
        m_error = QStringLiteral("%1 is not installed or cannot be loaded (%2)")
                      .arg(m_soname, QString::fromLocal8Bit(reason ? reason : "unknown error"));
        qCWarning(lcLibraries).noquote() << m_error;
    }
}

void* SharedLibrary::resolve(const char* name)
{
    if (!m_handle)
        return nullptr;
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address) {
        const char* reason = dlerror();
        if (m_error.isEmpty()) {
            m_error = QStringLiteral("%1 lacks %2 (%3)")
                          .arg(m_soname, QString::fromLatin1(name),
                              QString::fromLocal8Bit(reason ? reason : "no such symbol"));
            qCWarning(lcLibraries).noquote() << m_error;
        }
    }
    return address;
}

} // namespace pomarel
