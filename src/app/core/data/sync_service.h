#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "core/data/path_probe.h"
#include "core/logger.h"
#include "platform/coro.h"

namespace vexo::platform {
class DialogService;
class MethodChannel;
class Preferences;
} // namespace vexo::platform

namespace vexo::core {
class CoreSettingsController;
} // namespace vexo::core

namespace vexo::core::data {

class FolderSyncPart;

// Where the outcome is told: the screen's message bar, held weakly. The data layer does not know the
// widget, so its two calls are bound where the bar is handed in.
class SyncMessages {
public:
    template <typename Bar> SyncMessages& operator=(Bar* bar) {
        m_bar = bar;
        m_success = [](QObject* held, const QString& text) {
            static_cast<Bar*>(held)->showSuccess(text);
        };
        m_error = [](QObject* held, const QString& text) {
            static_cast<Bar*>(held)->showError(text);
        };
        return *this;
    }
    template <typename Bar> SyncMessages& operator=(const QPointer<Bar>& bar) { return *this = bar.data(); }
    explicit operator bool() const { return !m_bar.isNull(); }
    void tell(const QString& text, bool success) const {
        if (m_bar)
            (success ? m_success : m_error)(m_bar.data(), text);
    }

private:
    QPointer<QObject> m_bar;
    void (*m_success)(QObject*, const QString&) = nullptr;
    void (*m_error)(QObject*, const QString&) = nullptr;
};

// What the calling screen offers the folder-structure sync.
struct SyncContext {
    SyncContext(Logger log, std::shared_ptr<PathProbe> probe)
        : log(std::move(log))
        , probe(std::move(probe)) {}

    CoreSettingsController* settings = nullptr;
    platform::Preferences* preferences = nullptr;
    platform::DialogService* dialogs = nullptr;
    platform::MethodChannel* sandbox = nullptr;
    QPointer<QWidget> screen;     // the work stops when it is gone
    SyncMessages messages;        // where the outcome is told
    QList<FolderSyncPart*> parts; // the modules' objects of the document
    Logger log;                   // the changed folders and failed fetches
    // Which of the document's paths this computer reaches; shared with the runs still checking.
    std::shared_ptr<PathProbe> probe;
    int fetchTimeoutMs = 15000;
    int reachabilityTimeoutMs = 3000; // a dead network mount must not hold up the window
};

// Carries the folder structure (GDT folders, module folders, forms folders, database locations)
// between the practice's computers as one JSON document: export to a file, import from a file, fetch
// from the analysis server. Paths written on another computer are mapped to this one, with the
// mappings remembered in the preferences.
class SyncService {
public:
    using Json = nlohmann::ordered_json;
    static constexpr const char* kFileName = "vexooffice_ordner_sync.json";
    static constexpr const char* kMappingPrefix = "path_map_";
    // The server paths of the stored mappings, in the order they were made.
    static constexpr const char* kMappingIndexKey = "path_maps";
    static constexpr int kDefaultPort = 8182;

    static bool isPath(const QString& text);
    // Every path among the document's strings, at any depth, in document order.
    static QStringList pathsOf(const Json& document);
    // The folder a mapping is made for: the share, volume or drive folder the path lies on.
    static QString shareRoot(const QString& path);
    // The string rewritten by one mapping, or none when the mapping does not touch it.
    static std::optional<QString> mapString(const QString& value, const QString& serverPath,
                                            const QString& localPath);
    // Rewrites every string of the document (object keys stay).
    static void applyMapping(Json& document, const QString& serverPath, const QString& localPath);
    // "http://<host>[:8182]/api/folders"; empty for a blank server text.
    static QUrl folderUrl(const QString& server);
    // Strict: UTF-8 JSON without a byte order mark; a top level that is no object gives an empty
    // document. Throws platform::StorageError.
    static Json parseDocument(const QByteArray& bytes);

    explicit SyncService(SyncContext context);

    QCoro::Task<> exportJson();
    QCoro::Task<> importJson();
    QCoro::Task<> fetchFromVexoIntelligence(QString server);
    // True when anything was applied; failures go to the caller.
    QCoro::Task<bool> applySyncData(Json document);

    // The document as it would be exported now.
    QCoro::Task<Json> buildDocument();
    // The document with its paths mapped to this computer (stored mappings, then the user's choices).
    QCoro::Task<Json> resolvePaths(Json document);

private:
    bool screenGone() const { return !m_context.screen; }
    void tell(const QString& text, bool success) const;
    QList<std::pair<QString, QString>> storedMappings() const;
    void storeMapping(const QString& serverPath, const QString& localPath);
    QCoro::Task<QList<bool>> reachable(QStringList paths);

    SyncContext m_context;
};

} // namespace vexo::core::data
