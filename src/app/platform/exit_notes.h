#pragma once

#include <QList>
#include <QString>

namespace vexo::platform {

// A line about an earlier end of the program, for the log.
struct ExitNote {
    QString text;
    bool severe = false; // a fault or an error, not a request from outside to end
};

// The roads by which the program ends without its event loop ending: a signal (SIGTERM from outside, a
// fault), an exception nobody caught, a fatal Qt error, a library calling exit(). None of them can
// reach the log (an SQLite file written on a worker thread), so each writes one line, with calls that
// are safe in a signal handler, to a note file opened beforehand and to stderr; the next start puts the
// lines into the log. A signal still ends the program as it would have (a fault leaves its core file).
// A write to a pipe or socket whose other end is gone fails with EPIPE instead of ending the program.

// The notes an earlier run left in the note file, for the log; the file is emptied.
QList<ExitNote> takeExitNotes(const QString& notePath);

// Takes over those ends for the rest of the process, noting each in the note file (created when
// missing). Once per process.
void installExitNotes(const QString& notePath);

// The program ends on its own road from here on: an exit() is no longer noted.
void markNormalEnd();

} // namespace vexo::platform
