#pragma once

#include <QStringList>
#include <cstdio>
#include <optional>

namespace pomarel::CommandLine {

// What the command line settles before anything starts (no application
// object, no display, no settings read):
// - "--help" or "-h": the usage on `out`, status 0;
// - "--version": the program's name and version on `out`, status 0;
// - any other option, or an argument that is no URL: one line on `err`
//   naming it, status 2.
// The first of these among `arguments` (the program's name left out)
// decides. Nothing when the program goes on: no arguments, URLs, the
// option a URL command starts its copy with, or Qt's own options (with
// their values).
std::optional<int> settle(const QStringList& arguments, FILE* out = stdout, FILE* err = stderr);

// The same for the process's own `argv`.
std::optional<int> settle(int argc, char** argv);

} // namespace pomarel::CommandLine
