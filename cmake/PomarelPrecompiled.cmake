# Precompiled headers: the Qt, standard and GoogleTest headers that nearly every
# file includes are parsed once per library (or once for all test programs)
# instead of once per file. Project headers stay out, so editing one of them
# rebuilds only the files that include it. POMAREL_PRECOMPILED_HEADERS=OFF
# builds without them (to check that each file includes what it uses).

option(POMAREL_PRECOMPILED_HEADERS "Precompile the heavy Qt and GoogleTest headers" ON)

set(POMAREL_PCH_CORE
  <algorithm> <chrono> <functional> <memory> <optional> <variant>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QFuture>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QLocale>
  <QLoggingCategory> <QObject> <QPointer> <QPromise> <QRegularExpression> <QSet>
  <QSettings> <QString> <QStringList> <QThreadPool> <QTimer> <QUrl>)
set(POMAREL_PCH_WIDGETS
  <QApplication> <QEvent> <QFontMetricsF> <QHBoxLayout> <QKeyEvent> <QLabel>
  <QMouseEvent> <QPainter> <QPainterPath> <QVBoxLayout> <QWidget>)
set(POMAREL_PCH_TESTS
  <gtest/gtest.h> <QDeadlineTimer> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest> <QTimeZone>)

# pomarel_precompile(<target> <header lists...>)
function(pomarel_precompile target)
  if(NOT POMAREL_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers)
  foreach(list IN LISTS ARGN)
    list(APPEND headers ${${list}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  pomarel_precompiled_without_paths(${target})
endfunction()

# Qt's test module defines the test's own build and source folders, which
# nothing here reads; a precompiled header made in one checkout (and handed to
# another by ccache, which ignores those two definitions) would be refused for
# their other value. Without them the headers are the same in every checkout.
function(pomarel_precompiled_without_paths target)
  target_compile_options(${target} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
endfunction()

# pomarel_reuse_precompiled(<target> <from>): <target> compiles with the same
# flags as <from> and uses its precompiled headers. Should the flags part, the
# compiler would quietly parse the headers again in every file: it warns
# instead (an error where warnings are).
function(pomarel_reuse_precompiled target from)
  if(POMAREL_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    pomarel_precompiled_without_paths(${target})
  endif()
endfunction()
