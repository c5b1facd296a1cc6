// Twenty mails with a 1 MB PDF each fetched from the local Dovecot of the tests, beside curl reading
// the same messages over IMAPS on one connection (the floor).
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStandardPaths>

#include "modules/mail/imap_client.h"
#include "modules/mail/imap_test_server.h"
#include "modules/mail/mime_reader.h"
#include "platform/async.h"

namespace {

using vexo::test::DovecotServer;

// Sets the seeding, the fetch range, the check on the result and curl's URL range alike. The index
// also becomes the minute in each mail's date, so it must stay at 60 or below.
constexpr int kMails = 20;

// Only the 9-byte header is PDF; the rest is filler, which gives 9 + 1,048,576 = 1,048,585 bytes.
QByteArray onePdf() {
    QByteArray pdf("%PDF-1.4\n");
    pdf += QByteArray(1024 * 1024, 'x');
    return pdf;
}

// A mailbox of its own with the twenty mails, made once.
const QString& seededUser() {
    // Seeding runs inside the first call, so callers take the user before their timed loop. Both
    // network benchmarks then read the same mailbox.
    static const QString user = [] {
        const QString name = DovecotServer::freshUser();
        const QByteArray pdf = onePdf();
        vexo::test::ImapWriter writer(name);
        // The minute is padded to two digits, so mail 7 is dated 10:07:00.
        for (int i = 0; i < kMails; ++i)
            writer.append(
                QStringLiteral("INBOX"),
                vexo::test::testMail(QStringLiteral("Befund %1").arg(i),
                                     {{QStringLiteral("befund_%1.pdf").arg(i), "application/pdf", pdf}}),
                QStringLiteral("05-Mar-2026 10:%1:00 +0100").arg(i, 2, 10, QLatin1Char('0')));
        return name;
    }();
    return user;
}

void BM_FetchTwentyMails(benchmark::State& state) {
    const QString user = seededUser();
    auto worker = std::make_shared<vexo::platform::WorkerThread>(QStringLiteral("imap-bench"));
    vexo::mail::ImapOptions options;
    options.port = DovecotServer::instance().port();
    options.caFile = DovecotServer::instance().caFile();
    for (auto _ : state) {
        // A new client per iteration puts connecting and selecting into the measured time, as each
        // curl run also connects anew. The worker thread is shared and its creation is not timed.
        vexo::mail::ImapClient client(worker, options);
        vexo::platform::runSync(client.connect(QStringLiteral("localhost"), user, QStringLiteral("secret")));
        vexo::platform::runSync(client.select(QStringLiteral("INBOX")));
        // The inner call finishes first, because its result tells fetch what to load.
        const auto mails =
            vexo::platform::runSync(client.fetch(vexo::platform::runSync(client.identify(1, kMails))));
        if (mails.size() != kMails)
            state.SkipWithError("not every mail arrived");
        benchmark::DoNotOptimize(mails);
    }
}
BENCHMARK(BM_FetchTwentyMails)->Unit(benchmark::kMillisecond);

// The reading of one such mail alone, without the network: the share of the work that is ours.
void BM_ReadOneMail(benchmark::State& state) {
    const QByteArray mail = vexo::test::testMail(
        QStringLiteral("Befund"), {{QStringLiteral("befund.pdf"), "application/pdf", onePdf()}});
    // Converted once out here so that the copy stays out of the timing.
    const std::string raw = mail.toStdString();
    const qsizetype pdfSize = onePdf().size();
    for (auto _ : state) {
        const vexo::mail::MailMessage message = vexo::mail::MimeReader::read(raw);
        // Part 2 must hold the attachment at its decoded size of 1,048,585 bytes; base64 text left
        // undecoded would be about a third longer and fail here.
        if (message.parts.size() != 3 || message.parts[2].content.size() != pdfSize)
            state.SkipWithError("the attachment did not arrive whole");
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_ReadOneMail)->Unit(benchmark::kMillisecond);

void BM_CurlFloor(benchmark::State& state) {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // Checked before seeding, so a machine without curl reports a skip and no mailbox is made for
    // this benchmark.
    if (curl.isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    const QString user = seededUser();
    // curl itself expands the bracket range, here [1-20], into one request per message within a
    // single process.
    const QString url = QStringLiteral("imaps://localhost:%1/INBOX;MAILINDEX=[1-%2]")
                            .arg(DovecotServer::instance().port())
                            .arg(kMails);
    for (auto _ : state) {
        QProcess process;
        process.start(curl,
                      {QStringLiteral("-s"), QStringLiteral("--cacert"), DovecotServer::instance().caFile(),
                       QStringLiteral("-u"), user + QStringLiteral(":secret"), url, QStringLiteral("-o"),
                       QStringLiteral("/dev/null")});
        // -1 lifts the default limit of 30 seconds, so a slow transfer is measured to its end.
        process.waitForFinished(-1);
        if (process.exitCode() != 0)
            state.SkipWithError("curl failed");
    }
}
BENCHMARK(BM_CurlFloor)->Unit(benchmark::kMillisecond);

} // namespace
