// A productive reconciliation run over the practice system's patients (paged by 500, served by the
// fake practice system on 127.0.0.1) beside the same number of plain GET requests to the same server
// through a bare QNetworkAccessManager (the floor). The resident memory a run adds at its peak is
// sampled during the run itself, so each size shows its own: it should not grow with the pages.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QUrl>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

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
        session = std::make_unique<vexo::fhir::FhirSession>(settings, preferences, QStringLiteral("api-key"));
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
    std::unique_ptr<vexo::fhir::FhirSession> session;
};

void BM_ProductiveRun(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Practice practice(count);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir share;
        vexo::core::PatientDbController patients(vexo::platform::AppPaths::underRoot(share.path()));
        vexo::platform::runSync(patients.init(share.filePath(QStringLiteral("db"))));
        practice.queuePages();
        vexo::fhir::PatientReconciliationRun run(*practice.session, patients, QStringLiteral("bench"));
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

// As many GET requests as the run makes for its patients (the activity and the record of each), two at
// a time like the run's default, each with the bearer token, the body read whole.
QCoro::Task<> plainGets(QNetworkAccessManager& network, QList<QUrl> urls, int from, int step) {
    for (int i = from; i < urls.size(); i += step) {
        QNetworkRequest request(urls[i]);
        request.setRawHeader("Authorization", "Bearer tok");
        request.setRawHeader("Accept", "application/fhir+json");
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        QNetworkReply* reply = network.get(request);
        co_await qCoro(reply).waitForFinished();
        benchmark::DoNotOptimize(reply->readAll());
        reply->deleteLater();
    }
}

QCoro::Task<> twoAtATime(QNetworkAccessManager& network, QList<QUrl> urls) {
    QCoro::Task<> first = plainGets(network, urls, 0, 2);
    QCoro::Task<> second = plainGets(network, urls, 1, 2);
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
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    for (auto _ : state) {
        PeakGrowth growth;
        growth.start();
        vexo::platform::runSync(twoAtATime(network, urls));
        state.counters["peak_growth_mb"] = growth.stop();
    }
}
BENCHMARK(BM_PlainGetFloor)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
