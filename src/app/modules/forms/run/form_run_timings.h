#pragma once

#include <QtGlobal>

#include <chrono>

namespace vexo::forms::run {

// Every wait of a form run; the defaults are the product's, tests shorten them.
struct FormRunTimings {
    // Between the two tries to delete an archived form that is in the way.
    std::chrono::milliseconds archiveRetry{200};
    // How often a job sent to the tablet looks whether the user cancelled.
    std::chrono::milliseconds cancelPoll{500};
    // The whole of the tablet's /process exchange (connect, send, answer), not an inactivity limit.
    std::chrono::milliseconds tabletLimit{30000};
    // The shared transfer folder: one look every interval, this many times (one hour).
    std::chrono::milliseconds sharedFolderInterval{2000};
    int sharedFolderLooks = 1800;
    // The local viewer: one look every interval, this many times (one hour).
    std::chrono::milliseconds viewerInterval{1000};
    int viewerLooks = 3600;
    // The largest completed form the run reads back.
    qint64 maxFormBytes = 64 * 1024 * 1024;
};

} // namespace vexo::forms::run
