#pragma once

#include <QString>

namespace pomarel {

// Why an lsof scan gave no result.
struct PortScannerError {
    enum class Kind {
        // lsof exited with a status of 2 or more, or with 1 after an error
        // and no listing.
        failed,
        // lsof ran past its time-out (or was ended by a signal).
        timedOut,
        // lsof is not installed or could not be started.
        notStarted,
    };

    Kind kind = Kind::failed;
    // lsof's exit status, for `failed`.
    int status = 0;

    // "lsof failed (code 2)", "lsof did not respond within 3 seconds", ...
    QString description() const;

    bool operator==(const PortScannerError&) const = default;
};

} // namespace pomarel
