// The patient manager at practice scale: opening it and one search keystroke at 10,000 and 100,000
// patients, each beside a plain QTableView over a plain QAbstractTableModel of the same rows in the same
// order as the floor (for the keystroke it scans every row for the text and resets). A keystroke runs on the
// UI thread from key event to painted table, so its time is how long the window is blocked.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>

#include "core/app_context.h"
#include "core/database/patient_db_controller.h"
#include "core/ui/patients/patient_manager_dialog.h"
#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/url_launcher.h"
#include "support/test_services.h"

using vexo::core::Patient;
using vexo::core::PatientDbController;
using vexo::platform::runSync;

namespace {

QList<Patient> practice(int count) {
    static const char* lastNames[] = {"Müller", "Schmidt", "Schneider", "Fischer", "Weber",
                                      "Meyer",  "Wagner",  "Becker",    "Schulz",  "Hoffmann"};
    static const char* firstNames[] = {"Anna", "Jörg", "Lena", "Paul", "Sophie", "Ben", "Emma", "Lukas"};
    QList<Patient> patients;
    patients.reserve(count);
    for (int i = 0; i < count; ++i)
        patients.append(Patient{QString::number(100000 + i), QString::fromUtf8(firstNames[i % 8]),
                                QString::fromUtf8(lastNames[i % 10]) + QString::number(i % 1000),
                                QStringLiteral("19%1-0%2-1%3").arg(50 + i % 50).arg(1 + i % 9).arg(i % 10),
                                QStringLiteral("030 %1").arg(i),
                                i % 3 == 0 ? QStringLiteral("p%1@praxis.de").arg(i) : QString()});
    return patients;
}

// A stored table of this many patients, made once per size.
struct Table {
    QTemporaryDir dir;
    std::unique_ptr<PatientDbController> db;
    vexo::core::AppContext context{vexo::test::quietLogger(vexo::core::kSystemModule)};

    explicit Table(int count) {
        db = std::make_unique<PatientDbController>(vexo::platform::AppPaths::underRoot(dir.path()),
                                                   vexo::test::quietLogger(vexo::core::kSystemModule));
        runSync(db->init(dir.path() + QStringLiteral("/share")));
        runSync(db->savePatients(practice(count)));
        context.patientDb = db.get();
    }
};

Table& table(int count) {
    static std::map<int, std::unique_ptr<Table>> tables;
    std::unique_ptr<Table>& t = tables[count];
    if (!t)
        t = std::make_unique<Table>(count);
    return *t;
}

class NoUrls final : public vexo::platform::UrlLauncher {
public:
    bool openUrl(const QUrl&) override { return true; }
};

void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

void typeKey(QWidget* field, Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
    settle();
}

// The floor: a plain table model over the rows in the manager's order (last name, then first name,
// ignoring case). Its keystroke scans every row for the text and resets.
class ScanModel final : public QAbstractTableModel {
public:
    explicit ScanModel(QList<Patient> patients, QObject* parent = nullptr)
        : QAbstractTableModel(parent)
        , m_patients(std::move(patients)) {
        m_order.resize(size_t(m_patients.size()));
        std::iota(m_order.begin(), m_order.end(), 0);
        std::stable_sort(m_order.begin(), m_order.end(), [this](int a, int b) {
            const Patient& x = m_patients[a];
            const Patient& y = m_patients[b];
            const int last = x.lastName.compare(y.lastName, Qt::CaseInsensitive);
            return last != 0 ? last < 0 : x.firstName.compare(y.firstName, Qt::CaseInsensitive) < 0;
        });
        setQuery({});
    }
    void setQuery(const QString& query) {
        beginResetModel();
        m_shown.clear();
        for (const int i : m_order) {
            const Patient& p = m_patients[i];
            if (query.isEmpty() || p.lastName.contains(query, Qt::CaseInsensitive) ||
                p.firstName.contains(query, Qt::CaseInsensitive) ||
                p.id.contains(query, Qt::CaseInsensitive) || p.dob.contains(query, Qt::CaseInsensitive) ||
                p.phone.contains(query, Qt::CaseInsensitive) || p.email.contains(query, Qt::CaseInsensitive))
                m_shown.push_back(i);
        }
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_shown.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        const Patient& p = m_patients[m_shown[size_t(index.row())]];
        const QString* fields[] = {&p.id, &p.lastName, &p.firstName, &p.dob, &p.phone, &p.email};
        return *fields[index.column()];
    }

private:
    QList<Patient> m_patients;
    std::vector<int> m_order;
    std::vector<int> m_shown;
};

// Times opening a window (made by open) until it is painted; closing it is not timed.
template <typename Open> void timeOpening(benchmark::State& state, Open open) {
    for (auto _ : state) {
        std::unique_ptr<QWidget> window = open();
        window->show();
        settle();
        state.PauseTiming();
        window.reset();
        settle();
        state.ResumeTiming();
    }
}

// Times typing a letter into the empty field until the table is painted; taking it back is not timed.
void timeKeystroke(benchmark::State& state, QLineEdit* field) {
    for (auto _ : state) {
        typeKey(field, Qt::Key_M, QStringLiteral("m"));
        state.PauseTiming();
        typeKey(field, Qt::Key_Backspace, {});
        state.ResumeTiming();
    }
}

void BM_OpenManager(benchmark::State& state) {
    Table& t = table(int(state.range(0)));
    const auto urls = std::make_shared<NoUrls>();
    timeOpening(state, [&]() {
        return std::make_unique<vexo::core::ui::patients::PatientManagerDialog>(t.context, urls);
    });
}
BENCHMARK(BM_OpenManager)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_OpenFloor(benchmark::State& state) {
    Table& t = table(int(state.range(0)));
    timeOpening(state, [&]() {
        auto view = std::make_unique<QTableView>();
        auto* model = new ScanModel(t.db->patients(), view.get());
        view->setModel(model);
        view->resize(980, 620);
        return view;
    });
}
BENCHMARK(BM_OpenFloor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The first letter typed into the empty field, once the window has been idle after opening: the whole
// table is searched.
void BM_KeystrokeManager(benchmark::State& state) {
    Table& t = table(int(state.range(0)));
    vexo::core::ui::patients::PatientManagerDialog dialog(t.context, std::make_shared<NoUrls>());
    dialog.show();
    for (int turn = 0; turn < 100; ++turn)
        settle();
    timeKeystroke(state, dialog.findChild<QLineEdit*>(QStringLiteral("searchField")));
}
BENCHMARK(BM_KeystrokeManager)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same letter typed as soon as the window is painted, before the search keys are built: how long
// the keystroke blocks (its rows follow once the keys are ready).
void BM_KeystrokeRightAfterOpen(benchmark::State& state) {
    Table& t = table(int(state.range(0)));
    const auto urls = std::make_shared<NoUrls>();
    for (auto _ : state) {
        state.PauseTiming();
        auto dialog = std::make_unique<vexo::core::ui::patients::PatientManagerDialog>(t.context, urls);
        dialog->show();
        settle();
        state.ResumeTiming();
        typeKey(dialog->findChild<QLineEdit*>(QStringLiteral("searchField")), Qt::Key_M, QStringLiteral("m"));
        state.PauseTiming();
        dialog.reset();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeRightAfterOpen)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_KeystrokeFloor(benchmark::State& state) {
    Table& t = table(int(state.range(0)));
    ScanModel model(t.db->patients());
    QTableView view;
    view.setModel(&model);
    QLineEdit field;
    QObject::connect(&field, &QLineEdit::textChanged, &model, &ScanModel::setQuery);
    view.resize(980, 620);
    view.show();
    settle();
    timeKeystroke(state, &field);
}
BENCHMARK(BM_KeystrokeFloor)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace
