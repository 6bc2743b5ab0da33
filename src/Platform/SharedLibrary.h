#pragma once

#include <QString>
#include <initializer_list>

namespace pomarel {

// A shared library that only some users need (the Secret Service client, the
// QR encoder, X11's test and shape extensions), loaded when it is first used
// instead of by the dynamic loader at start, where every library on the link
// line adds to the time before the tray icon shows.
//
// The library is named by its fixed soname ("libqrencode.so.4"), found the
// way the loader finds the program's own libraries, and stays loaded for the
// life of the process (a GObject library cannot be unloaded safely). Its
// functions are resolved once; a missing library or function leaves it
// unavailable, with the reason in plain words for the caller's error path.
// Make one per library as a function-local static: its construction is then
// thread-safe and happens once.
class SharedLibrary {
public:
    explicit SharedLibrary(const char* soname);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The function `name` of the library, with the type of the declaration in
    // the library's header (`function<decltype(QRcode_free)>("QRcode_free")`).
    // Null when the library is not loaded or lacks it; the library then
    // counts as unavailable.
    template <typename Function> Function* function(const char* name)
    {
        return reinterpret_cast<Function*>(resolve(name));
    }

    // Loaded, with every function asked for so far found.
    bool available() const { return m_error.isEmpty(); }
    // Why it is unavailable ("libqrencode.so.4 is not installed: ..."); empty
    // when it is available.
    QString error() const { return m_error; }
    QString soname() const { return m_soname; }

private:
    void* resolve(const char* name);

    QString m_soname;
    void* m_handle = nullptr;
    QString m_error;
};

} // namespace pomarel
