#include "root/vexooffice_root.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "core/app_logger.h"
#include "core/app_secure_storage.h"
#include "core/app_shell.h"
#include "core/core_settings_controller.h"
#include "core/database/patient_db_controller.h"
#include "core/database/user_db_controller.h"
#include "core/login_gate.h"
#include "core/protected_settings.h"
#include "core/window_title.h"
#include "startup/forms_request_handler.h"
#include "modules/Vexoforms/vexoforms_controller.h"
#include "modules/emaildownload/vexo_mail_controller.h"
#include "modules/varodozed/varodozed_controller.h"
#include "modules/vivevurududer/vexo_docs_controller.h"
#include "platform/dialog_service.h"
#include "platform/keychain_secure_store_backend.h"
#include "platform/window_manager.h"
#include "root/window_caption.h"
#include "startup/startup_state.h"

namespace vexo::root {

namespace {

QString orCustom(const QString& path, const QString& custom) {
    return path.isEmpty() ? custom : path;
}

void debugFailure(const char* step, const std::exception& e) {
    qDebug().noquote() << QString::fromLatin1(step) + QString::fromUtf8(e.what());
}

} // namespace

VexoofficeRoot::VexoofficeRoot(RootEnvironment env, QWidget* parent)
    : QWidget(parent)
    , m_env(std::move(env))
    , m_protected(std::make_unique<core::ProtectedSettings>()) {
    setObjectName(QStringLiteral("vexoofficeRoot"));
    if (!m_env.dialogs) {
        m_ownDialogs = std::make_unique<platform::QtDialogService>();
        m_env.dialogs = m_ownDialogs.get();
    }
    m_context.protectedSettings = m_protected.get();
    m_context.preferences = m_env.preferences;
    m_context.dialogs = m_env.dialogs;
    m_context.sandbox = m_env.sandbox;

    m_faces = new QStackedWidget(this);
    m_loadingPage = buildLoadingPage();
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
    m_caption = new WindowCaption(this);
    m_caption->raise();
    updateTitle();
}

VexoofficeRoot::~VexoofficeRoot() {
    // Screens go before the controllers they watch.
    delete m_faces;
    m_faces = nullptr;
}

QWidget* VexoofficeRoot::buildLoadingPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("loadingPage"));
    page->setStyleSheet(QStringLiteral("#loadingPage { background: #E3F2FD; }"));
    auto* busy = new QProgressBar(page);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    busy->setFixedHeight(6);
    busy->setStyleSheet(
        QStringLiteral("QProgressBar { background: #BBDEFB; border: none; border-radius: 3px; }"
                       "QProgressBar::chunk { background: #1976D2; border-radius: 3px; }"));
    auto* text = new QLabel(QStringLiteral("Vexooffice wird geladen..."), page);
    text->setObjectName(QStringLiteral("loadingText"));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(18);
    font.setBold(true);
    text->setFont(font);
    text->setStyleSheet(QStringLiteral("color: #0D47A1;"));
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
    page->setStyleSheet(QStringLiteral("#errorPage { background: #FFEBEE; }"));
    auto* icon = new QLabel(page);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(64, 64));
    auto* heading = new QLabel(QStringLiteral("Fehler beim Laden der Anwendung"), page);
    heading->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold; color: #B71C1C;"));
    m_errorText = new QLabel(page);
    m_errorText->setObjectName(QStringLiteral("initErrorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    auto* quit = new QPushButton(QStringLiteral("App beenden"), page);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setStyleSheet(QStringLiteral("QPushButton { background: #C62828; color: white; border-radius: 6px; "
                                       "padding: 8px 24px; font-weight: bold; }"));
    connect(quit, &QPushButton::clicked, this, [this]() {
        if (m_env.quit)
            m_env.quit();
        else
            QCoreApplication::exit(0);
    });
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
            initApp();
    });
}

void VexoofficeRoot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_caption->setGeometry(0, 0, width(), WindowCaption::kHeight);
    m_caption->raise();
}

QCoro::Task<> VexoofficeRoot::initApp() {
    if (m_started)
        co_return;
    m_started = true;
    QPointer<VexoofficeRoot> self(this);
    const platform::AppPaths paths = m_env.paths;
    const ModuleControllerFactory& factory = m_env.factory;
    core::CoreSettingsController* settings = nullptr;
    try {
        // 1. Secure store and core settings.
        core::SecretStore* secrets = m_env.secrets;
        if (!secrets) {
            auto storage = std::make_unique<core::AppSecureStorage>(
                std::make_unique<platform::KeychainSecureStoreBackend>());
            co_await storage->probe();
            if (!self)
                co_return; // the window went away meanwhile (checked after every step)
            m_ownSecrets = std::move(storage);
            secrets = m_ownSecrets.get();
            m_env.secrets = secrets;
        }
        settings = new core::CoreSettingsController(paths, *secrets, *m_env.processRunner);
        settings->setParent(this);
        m_context.coreSettings = settings;
        co_await settings->load();
        if (!self)
            co_return;
        if (m_env.startup)
            m_env.startup->setCoreSettings(settings);
        co_await m_protected->loadProtectedSettings(*secrets);
        if (!self)
            co_return;
        settings->checkForUpdates(true);

        // 2. The log follows its configured place.
        try {
            const QString logPath = orCustom(settings->log_db_path, settings->custom_db_path);
            co_await core::AppLogger::changeDbPath(logPath);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("Logger changeDbPath: ", e);
        }

        // 3. Patient database.
        m_context.patientDb = new core::PatientDbController(paths);
        m_context.patientDb->setParent(this);
        try {
            const QString path = orCustom(settings->patient_db_path, settings->custom_db_path);
            co_await m_context.patientDb->init(path);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("PatientDb init: ", e);
        }

        // 4. User database.
        m_context.userDb = new core::UserDbController(*secrets, paths);
        m_context.userDb->setParent(this);
        try {
            const QString path = orCustom(settings->user_db_path, settings->custom_db_path);
            co_await m_context.userDb->init(path);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("UserDb init: ", e);
        }

        // 5. Forms controller: reachable for wake-ups and links from now on.
        forms::VexoformsController* formsCtrl =
            factory.vexoforms ? factory.vexoforms(this)
                              : new forms::VexoformsController(
                                    paths, [settings]() { return forms::FormsCoreSettings::of(*settings); },
                                    nullptr, forms::VexoformsController::kWatchInterval, this);
        m_context.vexoforms = formsCtrl;
        auto* handler = dynamic_cast<FormsRequestHandler*>(formsCtrl);
        if (handler && m_env.startup)
            m_env.startup->setFormsController(handler);
        try {
            co_await formsCtrl->initialize();
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("Vexoforms init: ", e);
        }
        if (handler && m_env.startup)
            m_env.startup->releaseHeldGdtRequests();

        // 6. A link parked at start goes to the forms controller; its outcome shows there and
        // does not hold up the remaining steps.
        if (m_env.startup) {
            try {
                m_env.startup->deliverParkedFhirDeepLink();
            } catch (const std::exception& e) {
                debugFailure("FHIR link hand-over: ", e);
            }
        }

        // 7. Phone transcripts.
        m_context.varodozed =
            factory.varodozed ? factory.varodozed(this) : new varodozed::VarodozedController(paths, this);
        try {
            co_await m_context.varodozed->initialize(m_context.patientDb, settings);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("Varodozed init: ", e);
        }

        // 8. Document organizer.
        m_context.docs =
            factory.docs ? factory.docs(this) : new docs::VexoDocsController(paths, nullptr, this);
        try {
            co_await m_context.docs->initialize();
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("VexoDocs init: ", e);
        }

        // 9. Mail download.
        m_context.mail =
            factory.mail ? factory.mail(this) : new mail::VexoMailController(paths, *secrets, this);
        try {
            const QString dbPath = orCustom(settings->email_db_path, settings->custom_db_path);
            co_await m_context.mail->initialize(dbPath);
            if (!self)
                co_return;
        } catch (const std::exception& e) {
            debugFailure("VexoMail init: ", e);
        }
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        core::AppLogger::log(QStringLiteral("InitError"),
                             QStringLiteral("App initialization failed: ") + error + QLatin1Char('\n') +
                                 QString::fromLatin1(typeid(e).name()),
                             QStringLiteral("ERROR"));
        if (!self)
            co_return;
        m_initError = QStringLiteral("Fehler beim Laden der App: ") + error;
        m_errorText->setText(*m_initError);
        m_faces->setCurrentWidget(m_errorPage);
        m_caption->hide();
        updateTitle();
        co_return;
    }
    if (!self)
        co_return;
    m_initialized = true;
    showRunning();
}

void VexoofficeRoot::showRunning() {
    m_gate = new core::LoginGate(*m_context.userDb, *m_env.preferences, m_runningPage);
    m_runningPage->layout()->addWidget(m_gate);
    connect(m_gate, &core::LoginGate::signedIn, this, [this]() { installShell(); });
    connect(m_context.userDb, &core::UserDbController::changed, this, [this]() {
        dropShellWhenSignedOut();
        updateTitle();
    });
    connect(m_context.varodozed, &varodozed::VarodozedController::changed, this,
            &VexoofficeRoot::updateTitle);
    connect(m_context.coreSettings, &core::CoreSettingsController::changed, this,
            &VexoofficeRoot::applyTextScale);
    if (m_context.userDb->currentUser())
        installShell();
    applyTextScale();
    m_faces->setCurrentWidget(m_runningPage);
    updateTitle();
}

void VexoofficeRoot::installShell() {
    // Each sign-in gets a fresh shell: first tab, nothing seen yet.
    auto* shell = new core::AppShell(m_context);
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
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSizeF(QApplication::font().pointSizeF() * m_context.coreSettings->textScale());
    m_runningPage->setFont(font);
}

QString VexoofficeRoot::applicationTitle() const {
    if (m_initError)
        return QStringLiteral("Vexooffice - Fehler");
    if (!m_initialized)
        return QStringLiteral("Vexooffice");
    return core::windowTitleFor(m_context.userDb->currentUser(), m_context.varodozed);
}

void VexoofficeRoot::updateTitle() {
    const QString title = applicationTitle();
    try {
        if (m_env.window)
            m_env.window->setTitle(title);
        else
            window()->setWindowTitle(title);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Fenstertitel: ") + QString::fromUtf8(e.what());
    }
}

} // namespace vexo::root
