#pragma once

namespace pomarel {

// Pomarel's windows and tray icon need a graphical session. While one of
// these lives, a display the application object cannot open (Qt ends the
// process then, with a message that blames the installation) ends the
// process with refuse() instead.
class DisplayRequirement {
public:
    DisplayRequirement();
    ~DisplayRequirement();
    DisplayRequirement(const DisplayRequirement&) = delete;
    DisplayRequirement& operator=(const DisplayRequirement&) = delete;

    // Says on standard error that Pomarel needs a graphical session; the
    // exit status to end with (1).
    static int refuse();
};

} // namespace pomarel
