// A productive reconciliation run over the practice system's patients (paged by 500, served by the
// fake practice system on 127.0.0.1) beside the same number of plain GET requests to the same server
// over raw sockets, one connection per request as the program's client makes them (the floor). The resident
// memory a run adds at its peak is sampled during the run itself, so each size shows its own: it should not
// grow with the pages.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QUrl>

#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroAbstractSocket>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/database/patient_db_controller.h"
#include "core/fhir/fhir_session.h"
#include "core/fhir/patient_reconciliation_run.h"
#include "fakes/fake_practice_system.h"
#include "fakes/memory_fhir_settings.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "resident_memory.h"
#include "support/test_services.h"

namespace {

using Json = nlohmann::ordered_json;
using vexo::test::FakePracticeSystem;
using vexo::test::FakeReply;

constexpr int kPageSize = 500;

// The most the resident memory rose above its level at start(), sampled every 10 ms on the event loop.
class PeakGrowth {
public:
    PeakGrowth() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { m_peak = std::max(m_peak, residentMb()); });
    }
    void start() {
        m_base = residentMb();
        m_peak = m_base;
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return std::max(m_peak, residentMb()) - m_base;
    }

private:
    QTimer m_timer;
    double m_base = 0;
    double m_peak = 0;
};

// The fake with `count` active patients: the paged list, each one's record and its activity.
struct Practice {
    explicit Practice(int count) {
        fake.start();
        const Json activity = {{"resourceType", "Bundle"},
                               {"total", 1},
                               {"entry", Json::array({Json{{"resource", {{"date", "2026-03-02"}}}}})}};
        Json entries = Json::array();
        for (int i = 0; i < count; ++i) {
            const std::string id = "r" + std::to_string(i);
            Json patient = {
                {"resourceType", "Patient"},
                {"id", id},
                {"meta", {{"versionId", "1"}}},
                {"identifier",
                 Json::array({Json{{"system", "x/patientennummer"}, {"value", std::to_string(1000 + i)}}})},
                {"name", Json::array({Json{{"family", "Muster" + std::to_string(i)}, {"given", {"Anna"}}}})},
                {"birthDate", "1980-05-01"}};
            const QString path = QString::fromStdString("Patient/" + id);
            fake.setDefault("GET", FakePracticeSystem::fhirPath(path + "/$eakte"),
                            FakeReply::json(200, activity));
            fake.setDefault("GET", FakePracticeSystem::fhirPath(path), FakeReply::json(200, patient));
            entries.push_back(Json{{"resource", patient}});
            if (entries.size() == kPageSize || i == count - 1) {
                Json page = {{"resourceType", "Bundle"}, {"total", count}, {"entry", entries}};
                if (i < count - 1)
                    page["link"] = Json::array({Json{
                        {"relation", "next"},
                        {"url", (fake.baseUrl() + "/Patient?_page=" + QString::number(i / kPageSize + 2))
                                    .toStdString()}}});
                pages.push_back(page);
                entries = Json::array();
            }
        }
        settings.baseUrl = fake.baseUrl();
        settings.accessToken = QStringLiteral("tok");
        session = std::make_unique<vexo::fhir::FhirSession>(
            settings, preferences, QStringLiteral("api-key"), services.files, services.clock,
            vexo::fhir::FhirClientOptions{}, vexo::test::quietLogger(vexo::core::kFhirModule));
    }
    void queuePages() {
        for (const Json& page : pages)
            fake.enqueue("GET", FakePracticeSystem::fhirPath("Patient"), FakeReply::json(200, page));
    }

    FakePracticeSystem fake;
    std::vector<Json> pages;
    QTemporaryDir dir;
    vexo::test::MemoryFhirSettings settings;
    vexo::platform::SettingsFilePreferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    const vexo::test::TestServices services;
    std::unique_ptr<vexo::fhir::FhirSession> session;
};

void BM_ProductiveRun(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Practice practice(count);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir share;
        vexo::core::PatientDbController patients(vexo::platform::AppPaths::underRoot(share.path()),
                                                 vexo::test::quietLogger(vexo::core::kSystemModule));
        vexo::platform::runSync(patients.init(share.filePath(QStringLiteral("db"))));
        practice.queuePages();
        vexo::fhir::PatientReconciliationRun run(*practice.session, patients, QStringLiteral("bench"),
                                                 nullptr,
                                                 vexo::test::quietLogger(vexo::core::kPatientSyncModule));
        state.ResumeTiming();
        PeakGrowth growth;
        growth.start();
        vexo::platform::runSync(run.run(
            {QStringLiteral("01.01.2026"), QStringLiteral("31.12.2026"), QStringLiteral("0"), 2, false}));
        state.counters["peak_growth_mb"] = growth.stop();
        if (patients.patients().size() != count)
            state.SkipWithError("not every patient was stored");
    }
}
BENCHMARK(BM_ProductiveRun)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One GET over a connection of its own, as the program's client makes it, read until the whole body
// is in.
QCoro::Task<QByteArray> rawGet(QUrl url) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (!co_await qCoro(&socket).waitForConnected(10'000))
        co_return QByteArray();
    socket.write(
        "GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
        " HTTP/1.1\r\nHost: " + url.host().toUtf8() + ':' + QByteArray::number(url.port()) +
        "\r\nAuthorization: Bearer tok\r\nAccept: application/fhir+json\r\nConnection: close\r\n\r\n");
    QByteArray response;
    qsizetype expected = -1;
    while (expected < 0 || response.size() < expected) {
        if (!co_await qCoro(&socket).waitForReadyRead(10'000))
            break;
        response += socket.readAll();
        const qsizetype headerEnd = response.indexOf("\r\n\r\n");
        if (expected < 0 && headerEnd >= 0) {
            const QByteArray head = response.left(headerEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            if (at < 0)
                continue;
            const qsizetype lineEnd = head.indexOf("\r\n", at);
            expected = headerEnd + 4 +
                       head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
        }
    }
    co_return response;
}

// As many GET requests as the run makes for its patients (the activity and the record of each), two at
// a time like the run's default, each with the bearer token, the body read whole, over a raw socket.
QCoro::Task<> plainGets(QList<QUrl> urls, int from, int step) {
    for (int i = from; i < urls.size(); i += step)
        benchmark::DoNotOptimize(co_await rawGet(urls[i]));
}

QCoro::Task<> twoAtATime(QList<QUrl> urls) {
    QCoro::Task<> first = plainGets(urls, 0, 2);
    QCoro::Task<> second = plainGets(urls, 1, 2);
    co_await std::move(first);
    co_await std::move(second);
}

void BM_PlainGetFloor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Practice practice(count);
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i) {
        urls << QUrl(practice.fake.baseUrl() + QStringLiteral("/Patient/r%1/$eakte").arg(i));
        urls << QUrl(practice.fake.baseUrl() + QStringLiteral("/Patient/r%1").arg(i));
    }
    for (auto _ : state) {
        PeakGrowth growth;
        growth.start();
        vexo::platform::runSync(twoAtATime(urls));
        state.counters["peak_growth_mb"] = growth.stop();
    }
}
BENCHMARK(BM_PlainGetFloor)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
