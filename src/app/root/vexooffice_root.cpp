#include "root/vexooffice_root.h"

#include "core/core_logs.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_logger.h"
#include "core/app_secure_storage.h"
#include "core/core_fhir_settings.h"
#include "core/core_settings_controller.h"
#include "core/data/folder_sync_part.h"
#include "core/data/path_probe.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/database_service.h"
#include "core/detach.h"
#include "core/fhir/fhir_session.h"
#include "core/gdt/proc_mount_table.h"
#include "core/protected_settings.h"
#include "core/request_handler.h"
#include "core/ui/shell/app_shell.h"
#include "core/ui/shell/app_style.h"
#include "core/ui/shell/button_enter_keys.h"
#include "core/ui/shell/qt_dialog_service.h"
#include "core/ui/shell/qt_translations.h"
#include "core/ui/users/login_gate.h"
#include "core/window_title.h"
#include "modules/documents/vexo_docs_module.h"
#include "modules/forms/vexoforms_module.h"
#include "modules/mail/vexo_mail_module.h"
#include "modules/phone/varodozed_module.h"
#include "platform/app_error.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/dialog_service.h"
#include "platform/file_layer.h"
#include "platform/file_worker.h"
#include "platform/keychain_secure_store_backend.h"
#include "platform/network_interfaces.h"
#include "platform/process_runner.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"
#include "startup/startup_state.h"

namespace vexo::root {

namespace {

const char* const kLoadingText = "Vexooffice wird geladen...";

// The folder a database setting names (a setting ending in ".db" or ".sqlite" names the file), the
// application-support folder when it is empty; worked out without touching the file system.
QString folderOfSetting(const QString& setting, const QString& appSupport) {
    const QString trimmed = setting.trimmed();
    if (trimmed.isEmpty())
        return appSupport;
    const QString lower = trimmed.toLower();
    if (lower.endsWith(QStringLiteral(".db")) || lower.endsWith(QStringLiteral(".sqlite")))
        return QFileInfo(trimmed).path();
    return trimmed;
}

QCoro::Task<> initPatientDb(QPointer<core::PatientDbController> patients, QString path, core::Logger log) {
    try {
        QCoro::Task<> opening = patients->init(path);
        co_await std::move(opening);
    } catch (const std::exception& e) {
        log.error(QStringLiteral("PatientDb init: ") + platform::errorText(e));
    }
}

} // namespace

QList<ModuleFactory> standardModules() {
    return {
        {QStringLiteral("Vexoforms"), 3,
         [](const core::ModuleServices& services) {
             return forms::VexoformsModule::create(services);
         }},
        {QStringLiteral("Varodozed"), 0,
         [](const core::ModuleServices& services) {
             return phone::VarodozedModule::create(services);
         }},
        {QStringLiteral("VexoDocs"), 2,
         [](const core::ModuleServices& services) {
             return documents::VexoDocsModule::create(services);
         }},
        {QStringLiteral("VexoMail"), 1,
         [](const core::ModuleServices& services) {
             return mail::VexoMailModule::create(services);
         }},
    };
}

VexoofficeRoot::VexoofficeRoot(RootEnvironment env, core::Logger log, QWidget* parent)
    : QWidget(parent)
    , m_env(std::move(env))
    , m_log(std::move(log))
    , m_protected(std::make_unique<core::ProtectedSettings>())
    , m_files(std::make_shared<platform::FileWorker>(
          m_env.fileLayer ? m_env.fileLayer : std::make_shared<const platform::FileLayer>()))
    , m_context(m_log)
    , m_desktopFont(QApplication::font())
    , m_desktopStyleSheet(qApp->styleSheet()) {
    setObjectName(QStringLiteral("vexoofficeRoot"));
    core::ui::shell::installQtGermanTranslations(m_log.forModule(QString::fromLatin1(core::kSystemModule)));
    core::ui::shell::pressButtonsByEnter();
    if (!m_env.dialogs) {
        m_ownDialogs = std::make_unique<core::ui::shell::QtDialogService>(m_env.paths.documents);
        m_env.dialogs = m_ownDialogs.get();
    }
    if (!m_env.processRunner) {
        m_ownProcesses = std::make_unique<platform::SystemProcessRunner>();
        m_env.processRunner = m_ownProcesses.get();
    }
    if (!m_env.urls) {
        m_ownUrls = std::make_unique<platform::DesktopUrlLauncher>();
        m_env.urls = m_ownUrls.get();
    }
    if (!m_env.networkInterfaces) {
        m_ownInterfaces = std::make_unique<platform::SystemNetworkInterfaces>();
        m_env.networkInterfaces = m_ownInterfaces.get();
    }
    if (!m_env.mounts)
        m_env.mounts = std::make_shared<gdt::ProcMountTable>();
    m_context.protectedSettings = m_protected.get();
    m_context.preferences = m_env.preferences;
    m_context.dialogs = m_env.dialogs;
    m_context.urls = m_env.urls;
    m_context.sandbox = m_env.sandbox;
    m_context.logDatabase = m_env.logDatabase;
    m_context.clock = m_env.clock;
    m_context.paths = m_env.paths;

    // A folder answers when a look at it returns at all, whether it is there or not.
    m_startProbe = std::make_shared<core::data::PathProbe>([layer = m_files->layer()](const QString& folder) {
        (void)layer->stat(folder);
        return true;
    });

    m_faces = new QStackedWidget(this);
    m_loadingPage = buildLoadingPage();
    m_loadingText = m_loadingPage->findChild<QLabel*>(QStringLiteral("loadingText"));
    m_errorPage = buildErrorPage();
    m_runningPage = new QWidget;
    m_runningPage->setObjectName(QStringLiteral("runningPage"));
    new QVBoxLayout(m_runningPage);
    m_runningPage->layout()->setContentsMargins(0, 0, 0, 0);
    m_faces->addWidget(m_loadingPage);
    m_faces->addWidget(m_errorPage);
    m_faces->addWidget(m_runningPage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_faces);
    applyTextScale();
    updateTitle();
}

VexoofficeRoot::~VexoofficeRoot() {
    // Screens go before the controllers they watch.
    delete m_faces;
    m_faces = nullptr;
    QApplication::setFont(m_desktopFont);
    qApp->setStyleSheet(m_desktopStyleSheet);
}

QWidget* VexoofficeRoot::buildLoadingPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("loadingPage"));
    page->setProperty("role", QStringLiteral("loadingPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* busy = new QProgressBar(page);
    busy->setObjectName(QStringLiteral("loadingProgress"));
    busy->setAccessibleName(QStringLiteral("Vexooffice wird geladen"));
    busy->setProperty("role", QStringLiteral("busy"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    busy->setFixedHeight(6);
    auto* text = new QLabel(QString::fromUtf8(kLoadingText), page);
    text->setObjectName(QStringLiteral("loadingText"));
    text->setProperty("role", QStringLiteral("heading"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(busy, 0, Qt::AlignCenter);
    layout->addSpacing(24);
    layout->addWidget(text, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

QWidget* VexoofficeRoot::buildErrorPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("errorPage"));
    page->setProperty("role", QStringLiteral("errorPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto* icon = new QLabel(page);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
    auto* heading = new QLabel(QStringLiteral("Fehler beim Laden der Anwendung"), page);
    heading->setObjectName(QStringLiteral("initErrorHeading"));
    heading->setProperty("role", QStringLiteral("heading"));
    m_errorText = new QLabel(page);
    m_errorText->setObjectName(QStringLiteral("initErrorText"));
    m_errorText->setProperty("role", QStringLiteral("title"));
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* quit = new QPushButton(QStringLiteral("App beenden"), page);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setAccessibleName(QStringLiteral("App beenden"));
    quit->setProperty("role", QStringLiteral("destructive"));
    quit->setDefault(true);
    connect(quit, &QPushButton::clicked, this, [this]() {
        if (m_env.quit)
            m_env.quit();
        else
            QCoreApplication::exit(0);
    });
    m_quitButton = quit;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addWidget(heading, 0, Qt::AlignCenter);
    layout->addWidget(m_errorText);
    layout->addSpacing(16);
    layout->addWidget(quit, 0, Qt::AlignCenter);
    layout->addStretch();
    return page;
}

VexoofficeRoot::Face VexoofficeRoot::face() const {
    if (m_faces->currentWidget() == m_errorPage)
        return Face::Error;
    return m_faces->currentWidget() == m_runningPage ? Face::Running : Face::Loading;
}

void VexoofficeRoot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started)
        return;
    // After the first frame has been drawn.
    QTimer::singleShot(0, this, [this]() {
        if (!m_started)
            core::detach(initApp(), m_log);
    });
}

QCoro::Task<> VexoofficeRoot::initApp() {
    if (m_started)
        co_return;
    m_started = true;
    QPointer<VexoofficeRoot> self(this);
    const core::Logger log = m_log; // a failure may arrive when the root is gone
    const core::Logger system = log.forModule(QString::fromLatin1(core::kSystemModule));
    const platform::AppPaths paths = m_env.paths;
    core::CoreSettingsController* settings = nullptr;
    core::detach(watchStart(), m_log);
    try {
        // 1. Core settings from their file, then the secure store. A keychain that has to ask the desktop
        // first (a new keyring, a locked one) may take many seconds: the sign-in card does not wait for
        // it (below), only the controllers that need its secrets do.
        core::SecretStore* secrets = m_env.secrets;
        core::AppSecureStorage* probing = nullptr;
        if (!secrets) {
            auto storage = std::make_unique<core::AppSecureStorage>(
                std::make_unique<platform::KeychainSecureStoreBackend>(), system);
            probing = storage.get();
            m_ownSecrets = std::move(storage);
            secrets = m_ownSecrets.get();
            m_env.secrets = secrets;
        }
        startStep({paths.appSupport});
        settings = new core::CoreSettingsController(paths, *secrets, m_files, system);
        settings->setParent(this);
        m_context.coreSettings = settings;
        co_await settings->loadFile();
        if (!self)
            co_return; // the window went away meanwhile (checked after every step)
        if (m_env.startup)
            m_env.startup->setCoreSettings(settings);
        std::optional<QCoro::Task<>> secretsLoading(
            loadSecrets(probing, settings, *secrets, m_protected.get()));
        if (secretsLoading->isReady()) {
            co_await std::move(*secretsLoading);
            secretsLoading.reset();
        }

        // Whether the practice is new is judged on the shared folder as it was before this start: the
        // log and the patient table are about to open their files there.
        const QString userDbPath = settings->values().dataFolder(settings->values().user_db_path);
        m_context.userDb =
            new core::UserDbController(*secrets, *m_env.preferences, paths, m_env.clock, system);
        m_context.userDb->setParent(this);
        try {
            startStep({folderOfSetting(userDbPath, paths.appSupport)});
            co_await m_context.userDb->surveyFolder(userDbPath);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            logStepFailure(QStringLiteral("UserDb init: "), e);
        }

        // 2. The log follows its configured place.
        try {
            const QString logPath = settings->values().dataFolder(settings->values().log_db_path);
            startStep({folderOfSetting(logPath, paths.appSupport)});
            if (m_env.logDatabase) {
                co_await m_env.logDatabase->openConfiguredPath(logPath);
                if (!self)
                    co_return;
            }
        } catch (const std::exception& e) {
            logStepFailure(QStringLiteral("Logger changeDbPath: "), e);
        }

        // 3. Patient database. At practice scale the whole table takes seconds to load; nothing up to
        // the sign-in needs it, so it loads meanwhile and its users take it when it is there
        // (PatientDbController::changed, whenLoaded).
        m_context.patientDb = new core::PatientDbController(paths, system);
        m_context.patientDb->setParent(this);
        core::detach(initPatientDb(m_context.patientDb,
                                   settings->values().dataFolder(settings->values().patient_db_path), m_log),
                     m_log);

        // 4. User database. Passwords an older version kept in the keychain move into it; while the
        // keychain has not answered they would not be found, so they move once it has (below).
        using LegacyPasswords = core::UserDbController::LegacyPasswords;
        const LegacyPasswords legacy =
            secretsLoading && !secretsLoading->isReady() ? LegacyPasswords::Later : LegacyPasswords::AtOpen;
        try {
            startStep({folderOfSetting(userDbPath, paths.appSupport)});
            co_await m_context.userDb->init(userDbPath, legacy);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            logStepFailure(QStringLiteral("UserDb init: "), e);
        }

        // The card is usable while the keychain is still waiting; it says so until the answer comes.
        startStep({});
        if (secretsLoading && !secretsLoading->isReady()) {
            showRunning();
            m_gate->setWaitingForKeychain(true);
        }
        if (secretsLoading) {
            co_await std::move(*secretsLoading);
            if (!self)
                co_return;
            if (m_gate)
                m_gate->setWaitingForKeychain(false);
        }
        if (legacy == LegacyPasswords::Later) {
            try {
                co_await m_context.userDb->migrateLegacyPasswords();
                if (!self)
                    co_return;
            } catch (const std::exception& e) {
                logStepFailure(QStringLiteral("UserDb init: "), e);
            }
        }

        // One session with the practice system for every client; it reads the settings each time.
        m_fhirSettings = std::make_unique<core::CoreFhirSettings>(*settings);
        // A file worker of its own: the writers' reads of PDFs on a share never queue behind the
        // modules' file work.
        m_fhirSession = std::make_unique<fhir::FhirSession>(
            *m_fhirSettings, *m_env.preferences, m_protected->t2medApiKey(),
            std::make_shared<platform::FileWorker>(), m_env.clock, fhir::FhirClientOptions{},
            log.forModule(QString::fromLatin1(core::kFhirModule)));
        m_context.fhir = m_fhirSession.get();
        core::detach(settings->checkForUpdates(true), m_log);

        // The PostgreSQL mirror of the patients of GDT requests: one for the program, its worker
        // starts with the first request.
        m_patientMirror = std::make_unique<core::DatabaseService>();

        // 5. The modules, each made and initialised in turn.
        core::ModuleServices services(m_log);
        services.paths = paths;
        services.files = m_files;
        services.clock = m_env.clock;
        services.processRunner = m_env.processRunner;
        services.urls = m_env.urls;
        services.networkInterfaces = m_env.networkInterfaces;
        services.mounts = m_env.mounts;
        services.coreSettings = settings;
        services.secrets = secrets;
        services.patientDb = m_context.patientDb;
        services.dialogs = m_context.dialogs;
        services.preferences = m_env.preferences;
        services.fhir = m_fhirSession.get();
        services.patientMirror = m_patientMirror.get();
        services.logDatabase = m_env.logDatabase;
        services.owner = this;
        const QList<ModuleFactory> factories = m_env.modules.isEmpty() ? standardModules() : m_env.modules;
        QList<std::pair<int, core::AppModule*>> made;
        for (const ModuleFactory& factory : factories) {
            core::AppModule* module = factory.create(services);
            made.append({factory.tabPosition, module});
            // The module that serves the practice system is reachable for wake-ups and links from now on.
            core::RequestHandler* handler = m_env.startup ? module->requestHandler() : nullptr;
            if (handler)
                m_env.startup->setFormsController(handler);
            startStep({}, module);
            try {
                QCoro::Task<> initializing = module->initialize();
                co_await std::move(initializing);
                if (!self)
                    co_return;
            } catch (const std::exception& e) {
                logStepFailure(factory.name + QStringLiteral(" init: "), e);
            }
            if (!handler)
                continue;
            m_env.startup->releaseHeldGdtRequests();
            // A link parked at start goes to it; its outcome shows there and does not hold up the
            // remaining modules.
            try {
                m_env.startup->deliverParkedFhirDeepLink();
            } catch (const std::exception& e) {
                logStepFailure(QStringLiteral("FHIR link hand-over: "), e);
            }
        }
        startStep({});
        std::stable_sort(made.begin(), made.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [position, module] : std::as_const(made))
            m_context.modules.append(module);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log.forModule(QString::fromLatin1(core::kInitErrorModule))
            .error(QStringLiteral("App initialization failed: ") + error + QLatin1Char('\n') +
                   QString::fromLatin1(typeid(e).name()));
        if (!self)
            co_return;
        m_initError = QStringLiteral("Fehler beim Laden der App: ") + error;
        m_errorText->setText(*m_initError);
        m_faces->setCurrentWidget(m_errorPage);
        m_quitButton->setFocus();
        updateTitle();
        co_return;
    }
    if (!self)
        co_return;
    m_initialized = true;
    for (core::AppModule* module : std::as_const(m_context.modules))
        connect(module, &core::AppModule::stateChanged, this, &VexoofficeRoot::updateTitle);
    if (m_gate) {
        // The card was shown early; whoever signed in meanwhile gets the shell now.
        updateTitle();
        if (m_context.userDb->currentUser())
            installShell();
        co_return;
    }
    showRunning();
}

void VexoofficeRoot::startStep(QStringList folders, core::AppModule* module) {
    ++m_startStep;
    m_startFolders = std::move(folders);
    m_startModule = module;
}

void VexoofficeRoot::askModuleFolders() {
    core::data::FolderSyncPart* part = m_startModule ? m_startModule->folderSyncPart() : nullptr;
    if (!part || m_askedStep == m_startStep)
        return;
    m_askedStep = m_startStep;
    // A module may have to read its folders first (through a worker that may be the one waiting):
    // they count once it has named them.
    auto naming = [](QPointer<VexoofficeRoot> self, QPointer<core::AppModule> module,
                     core::data::FolderSyncPart* part, int step) -> QCoro::Task<> {
        QCoro::Task<nlohmann::ordered_json> exporting = part->exportValues();
        const nlohmann::ordered_json values = co_await std::move(exporting);
        if (!self || !module || self->m_startStep != step)
            co_return;
        QStringList folders;
        for (const auto& value : values) {
            if (value.is_string() && !value.get<std::string>().empty())
                folders << QString::fromStdString(value.get<std::string>());
        }
        self->m_startFolders = folders;
    };
    core::detach(naming(this, m_startModule, part, m_startStep), m_log);
}

QCoro::Task<> VexoofficeRoot::watchStart() {
    QPointer<VexoofficeRoot> self(this);
    // The look may outlast the root.
    const std::shared_ptr<core::data::PathProbe> probe = m_startProbe;
    const std::chrono::milliseconds wait(m_env.unansweredFolderMs);
    QString shown;
    int shownStep = -1;
    while (true) {
        QCoro::Task<> pause = platform::sleepFor(wait, this);
        co_await std::move(pause);
        if (!self || face() != Face::Loading)
            co_return;
        // A folder that did not answer is not looked at again while its step waits: each look would
        // leave one more thread waiting in it. The step's own wait goes on and ends the notice.
        if (!shown.isEmpty() && shownStep == m_startStep)
            continue;
        const int step = m_startStep;
        askModuleFolders();
        QString silent;
        const QStringList folders = m_startFolders;
        for (const QString& folder : folders) {
            QCoro::Task<QList<bool>> looking = probe->reachable({folder}, wait);
            const QList<bool> answered = co_await std::move(looking);
            if (!self)
                co_return;
            if (!answered.value(0)) {
                silent = folder;
                break;
            }
        }
        if (face() != Face::Loading || step != m_startStep)
            continue;
        shownStep = step;
        if (silent == shown)
            continue;
        shown = silent;
        if (silent.isEmpty()) {
            m_loadingText->setText(QString::fromUtf8(kLoadingText));
            continue;
        }
        m_loadingText->setText(
            QStringLiteral("Der Ordner %1 antwortet nicht (Netzlaufwerk?). Vexooffice wartet weiter …")
                .arg(silent));
        m_log.warn(
            QStringLiteral("Start: Der Ordner %1 antwortet nicht (Netzlaufwerk?); der Start wartet weiter.")
                .arg(silent));
    }
}

QCoro::Task<> VexoofficeRoot::loadSecrets(core::AppSecureStorage* probing,
                                          QPointer<core::CoreSettingsController> settings,
                                          core::SecretStore& secrets,
                                          core::ProtectedSettings* protectedSettings) {
    QPointer<VexoofficeRoot> self(this);
    if (probing) {
        co_await probing->probe();
        if (!self || !settings)
            co_return;
    }
    QCoro::Task<> settingsSecrets = settings->loadSecrets();
    co_await std::move(settingsSecrets);
    if (!self)
        co_return;
    QCoro::Task<> protectedLoading = protectedSettings->loadProtectedSettings(secrets);
    co_await std::move(protectedLoading);
}

void VexoofficeRoot::showRunning() {
    m_gate = new core::ui::users::LoginGate(*m_context.userDb, *m_env.preferences, m_runningPage, m_log);
    m_runningPage->layout()->addWidget(m_gate);
    connect(m_gate, &core::ui::users::LoginGate::signedIn, this, [this]() { installShell(); });
    connect(m_context.userDb, &core::UserDbController::changed, this, [this]() {
        dropShellWhenSignedOut();
        updateTitle();
    });
    connect(m_context.coreSettings, &core::CoreSettingsController::changed, this,
            &VexoofficeRoot::applyTextScale);
    if (m_context.userDb->currentUser())
        installShell();
    applyTextScale();
    m_faces->setCurrentWidget(m_runningPage);
    updateTitle();
}

void VexoofficeRoot::installShell() {
    if (!m_initialized) {
        // Signed in while the modules are still starting: they come with the shell at the end of initApp.
        m_gate->setShell(buildLoadingPage());
        return;
    }
    // Each sign-in gets a fresh shell: first tab, nothing seen yet.
    auto* shell = new core::ui::shell::AppShell(m_context);
    m_shell = shell;
    m_gate->setShell(shell);
}

void VexoofficeRoot::dropShellWhenSignedOut() {
    if (m_context.userDb->currentUser() || !m_shell)
        return;
    // The sign-out may come from inside the shell's own menu: replace it once that call has returned.
    QTimer::singleShot(0, this, [this]() {
        if (!m_context.userDb->currentUser() && m_shell && m_gate)
            m_gate->setShell(new QWidget);
    });
}

void VexoofficeRoot::applyTextScale() {
    const double scale = m_context.coreSettings ? m_context.coreSettings->textScale() : 1.0;
    if (m_appliedScale == scale)
        return;
    m_appliedScale = scale;
    // The whole application follows the scale, dialogs included: its font and the one style sheet.
    QFont font = m_desktopFont;
    font.setPointSizeF(m_desktopFont.pointSizeF() * scale);
    QApplication::setFont(font);
    qApp->setStyleSheet(core::ui::shell::AppStyle::applicationSheet(font.pointSizeF()));
}

QString VexoofficeRoot::applicationTitle() const {
    if (m_initError)
        return QStringLiteral("Vexooffice - Fehler");
    if (!m_initialized)
        return QStringLiteral("Vexooffice");
    return core::windowTitleFor(m_context.userDb->currentUser(), m_context.modules);
}

void VexoofficeRoot::logStepFailure(const QString& step, const std::exception& e) const {
    m_log.error(step + platform::errorText(e));
}

void VexoofficeRoot::updateTitle() {
    const QString title = applicationTitle();
    try {
        if (m_env.window)
            m_env.window->setTitle(title);
        else
            window()->setWindowTitle(title);
    } catch (const std::exception& e) {
        logStepFailure(QStringLiteral("Fenstertitel: "), e);
    }
}

} // namespace vexo::root
