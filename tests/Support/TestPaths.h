#pragma once

#include <QString>

namespace pomarel::test {

// The source tree, the build tree and the built `pomarel` program. They are
// compiled into one small generated file rather than into every test, so a
// build of the same sources in another folder can reuse cached objects.
QString sourceDir();
QString binaryDir();
QString pomarelExecutable();

} // namespace pomarel::test
