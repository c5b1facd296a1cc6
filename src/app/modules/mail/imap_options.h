#pragma once

#include <QString>

namespace vexo::mail {

// How the mail check reaches an IMAP server. The product uses the defaults; tests put in a local
// port and their own certificate authority.
struct ImapOptions {
    static constexpr int kImapsPort = 993;

    int port = kImapsPort;
    // PEM file of the certificate authorities to trust; empty: the system's trust store.
    QString caFile;
    int connectTimeoutMs = 20000;
    // Longest silence of the server while a command runs.
    int readTimeoutMs = 60000;
    // SHA-256 fingerprint (upper-case hex pairs joined by ":") of the server certificate accepted although
    // the trust store does not vouch for it: a practice mail server with its own certificate, pinned for
    // the host and port of this connection. Empty when nothing is pinned.
    QString pinnedFingerprint;
};

} // namespace vexo::mail
