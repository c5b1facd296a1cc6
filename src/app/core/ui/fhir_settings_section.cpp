/*
 * Builds the settings section for the FHIR link and runs its two actions, the connection test and
 * the device pairing. Typed texts go to the shared settings writer, while the switch updates the
 * settings directly. Both actions flush the writer before they contact the practice system, so
 * they work with what was just typed. Pairing continues in a detached poll that can outlive this
 * widget, which is why its running flag belongs to the program and not to the section. After a
 * wait, widgets are used only through QPointers.
 */
#include "core/ui/settings/fhir_settings_section.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/core_logs.h"
#include "core/core_settings_controller.h"
#include "core/detach.h"
#include "core/fhir/fhir_transfer.h"
#include "core/ui/settings/coalesced_settings_writer.h"
#include "core/ui/shell/message_bar.h"
#include "platform/app_error.h"
#include "platform/dialog_service.h"
#include "platform/url_launcher.h"

namespace vexo::core::ui::settings {

namespace {

// 15 seconds in milliseconds. The poll does not depend on this time and may still be running when
// the message has gone.
constexpr int kPairingCodeMessageMs = 15000;

// One pairing poll for the whole program: a second one would race the first for the same tokens.
bool s_pairingRunning = false;

// Runs on after the dialog closed; the flag is already set by the caller.
QCoro::Task<> pollPairing(vexo::fhir::FhirSession& session, vexo::fhir::DeviceAuthResult auth,
                          QPointer<shell::MessageBar> messages) {
    // Lives in the coroutine's frame and thus until polling ends. The session is held by
    // reference, so it must exist that long too, whereas auth is the coroutine's own copy.
    vexo::fhir::T2medFhirTransfer transfer(session);
    auto onStatus = [messages](const QString& status) {
        // Other status texts are passed over here. The message bar is checked at the moment of
        // success, as it may have been closed while the user was in the browser.
        if (status == QLatin1String("SUCCESS") && messages)
            messages->showSuccess(QStringLiteral("OAuth-Kopplung erfolgreich!"));
    };
    try {
        co_await transfer.pollDeviceToken(auth, onStatus);
    } catch (...) {
        // The flag must fall on failure as well, or pairing would stay blocked until the program
        // restarts. The error is then passed on to the detached caller.
        s_pairingRunning = false;
        throw;
    }
    s_pairingRunning = false;
}

// The widgets are created without a parent; adding them to the layout, which is already installed
// on the section, gives them their owner. The buddy link ties the visible label to its field.
QLineEdit* textField(QVBoxLayout* layout, const QString& label, const QString& objectName,
                     const QString& text, const QString& hint) {
    auto* title = new QLabel(label);
    auto* field = new QLineEdit(text);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setPlaceholderText(hint);
    title->setBuddy(field);
    layout->addWidget(title);
    layout->addWidget(field);
    return field;
}

} // namespace

// Can be true for a section that was just opened, if a poll from an earlier one is still running.
bool FhirSettingsSection::isPairingRunning() {
    return s_pairingRunning;
}

FhirSettingsSection::FhirSettingsSection(CoreSettingsController& settings, CoalescedSettingsWriter& writer,
                                         vexo::fhir::FhirSession* session, platform::DialogService& dialogs,
                                         std::shared_ptr<platform::UrlLauncher> urls,
                                         shell::MessageBar& messages, QWidget* parent, Logger log)
    : QWidget(parent)
    , m_log(log)
    , m_systemLog(log.forModule(QString::fromLatin1(kSystemModule)))
    , m_settings(settings)
    , m_writer(writer)
    , m_session(session)
    , m_dialogs(dialogs)
    , m_urls(std::move(urls))
    , m_messages(&messages) {
    setObjectName(QStringLiteral("fhirSection"));
    // A default-constructed settings object supplies the hints: an emptied field shows the default
    // value as its placeholder.
    const CoreSettings defaults;
    const CoreSettings& s = settings.values();
    auto* layout = new QVBoxLayout(this);

    m_enabled = new QCheckBox(QStringLiteral("FHIR (Direct-Export) aktiv"));
    m_enabled->setObjectName(QStringLiteral("fhirEnabledSwitch"));
    m_enabled->setAccessibleName(m_enabled->text());
    // toggled also fires when code changes the switch, so a value equal to the stored one is not
    // written again.
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        if (on == m_settings.values().fhir_enabled)
            return;
        detach(m_settings.update([on](CoreSettings& c) { c.fhir_enabled = on; }), m_systemLog);
    });
    auto* subtitle =
        new QLabel(QStringLiteral("Export in Varodozed und VexoDocs auch direkt per FHIR API möglich."));
    subtitle->setProperty("role", QStringLiteral("muted"));
    subtitle->setWordWrap(true);
    layout->addWidget(m_enabled);
    layout->addWidget(subtitle);

    QLineEdit* launch =
        textField(layout, QStringLiteral("Direktstart-URL für T2med (Drittanbieter)"),
                  QStringLiteral("fhirTemplateField"), s.fhir_url_template, defaults.fhir_url_template);
    auto* launchNote =
        new QLabel(QStringLiteral("Diese URL im T2med-Drittanbieter als Direktstart-URL eintragen."));
    launchNote->setProperty("role", QStringLiteral("muted"));
    launchNote->setWordWrap(true);
    layout->addWidget(launchNote);
    // textEdited reports typing but not setText(), so filling a field from code schedules no
    // write. The key names the setting the pending change belongs to.
    connect(launch, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_writer.schedule(QStringLiteral("fhir_url_template"),
                          [text](CoreSettings& c) { c.fhir_url_template = text; });
    });
    QLineEdit* base = textField(layout, QStringLiteral("T2med FHIR Basis-URL (Standort)"),
                                QStringLiteral("fhirBaseUrlField"), s.fhir_base_url, defaults.fhir_base_url);
    connect(base, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_writer.schedule(QStringLiteral("fhir_base_url"),
                          [text](CoreSettings& c) { c.fhir_base_url = text; });
    });
    // The secret is read and written through calls of its own and not through CoreSettings. It has
    // no default, hence the empty hint.
    QLineEdit* secret =
        textField(layout, QStringLiteral("OAuth Client-Secret"), QStringLiteral("fhirClientSecretField"),
                  settings.fhirClientSecret(), QString());
    secret->setEchoMode(QLineEdit::Password);
    connect(secret, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_writer.scheduleClientSecret(text); });

    auto* row = new QHBoxLayout;
    auto* test = new QPushButton(QStringLiteral("Verbindung testen"));
    test->setObjectName(QStringLiteral("fhirTestButton"));
    test->setAccessibleName(test->text());
    test->setAutoDefault(false);
    m_pair = new QPushButton(QStringLiteral("OAuth koppeln (Gerät)"));
    m_pair->setObjectName(QStringLiteral("fhirPairButton"));
    m_pair->setAccessibleName(m_pair->text());
    m_pair->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, [this]() { detach(testConnection(), m_log); });
    connect(m_pair, &QPushButton::clicked, this, [this]() { detach(startPairing(), m_log); });
    // Without a session neither action can work. The two coroutines check for it again, since they
    // dereference the pointer.
    test->setEnabled(m_session != nullptr);
    m_pair->setEnabled(m_session != nullptr);
    row->addWidget(test);
    row->addWidget(m_pair);
    row->addStretch();
    layout->addLayout(row);
    refresh();
}

void FhirSettingsSection::refresh() {
    // Keeps setChecked() from emitting toggled, so that showing a stored value starts no update.
    const QSignalBlocker block(m_enabled);
    m_enabled->setChecked(m_settings.values().fhir_enabled);
}

// Flushes the pending edits, asks the practice system and shows either the error in the message
// bar or the counts in a dialog. A failed flush is reported in the same way as a failed test.
QCoro::Task<> FhirSettingsSection::testConnection() {
    if (!m_session)
        co_return;
    QPointer<FhirSettingsSection> self(this);
    QString failure;
    vexo::fhir::Json answer;
    try {
        // What was just typed counts.
        QCoro::Task<> flushing = m_writer.flush();
        co_await std::move(flushing);
        vexo::fhir::T2medFhirTransfer transfer(*m_session);
        answer = co_await transfer.testConnection();
    } catch (const std::exception& e) {
        failure = platform::errorText(e);
    }
    // The section may have been closed during the request; an answer for it is then dropped
    // silently.
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        if (m_messages)
            m_messages->showError(QStringLiteral("Test fehlgeschlagen: ") + failure);
        co_return;
    }
    // A missing key or a value that is not an array counts as 0. An answer with three
    // practitioners and no "organizations" key shows 3 and 0.
    const auto count = [&answer](const char* key) {
        return answer.contains(key) && answer[key].is_array() ? int(answer[key].size()) : 0;
    };
    platform::MessageRequest request;
    request.title = QStringLiteral("T2med FHIR Verbindungstest");
    request.text = QStringLiteral("Verbindung erfolgreich hergestellt!\n\nGefundene Ärzte: %1\nGefundene "
                                  "Betriebsstätten: %2")
                       .arg(count("practitioners"))
                       .arg(count("organizations"));
    co_await m_dialogs.message(this, request);
}

// Gets a device code, opens the confirmation page, shows the code and hands over to pollPairing().
// A click during a running pairing returns at once.
QCoro::Task<> FhirSettingsSection::startPairing() {
    if (!m_session || s_pairingRunning)
        co_return;
    QPointer<FhirSettingsSection> self(this);
    // What is needed after the waits is copied out of the members first, because the section may
    // be destroyed in between while the pairing goes on.
    const QPointer<shell::MessageBar> messages = m_messages;
    const Logger log = m_log;
    vexo::fhir::FhirSession& session = *m_session;
    const std::shared_ptr<platform::UrlLauncher> urls = m_urls;
    // Set before the first wait, so that a second click can't slip through while the settings are
    // being flushed.
    s_pairingRunning = true;
    m_pair->setEnabled(false);
    try {
        QCoro::Task<> flushing = m_writer.flush();
        co_await std::move(flushing);
        vexo::fhir::T2medFhirTransfer transfer(session);
        const vexo::fhir::DeviceAuthResult auth = co_await transfer.startDeviceFlow();
        // An unopened page does not end the pairing: it is noted in the log, and the user can
        // still enter the code shown below.
        if (!vexo::fhir::openDeviceVerificationPage(*urls, auth))
            log.note(QStringLiteral("Die Bestätigungsseite der Kopplung wurde nicht geöffnet "
                                    "(nur http- und https-Adressen)."));
        if (self && messages)
            messages->showMessage(
                QStringLiteral("Code: %1 im Browser eingeben. Warten...").arg(auth.userCode),
                shell::MessageBar::Kind::Neutral, kPairingCodeMessageMs);
        // From here pollPairing() is responsible for clearing the flag. Detaching lets this
        // coroutine finish without waiting for the user's confirmation.
        detach(pollPairing(session, auth, messages), log);
    } catch (const std::exception& e) {
        // Covers a failure before the poll has started, when nobody else would clear the flag.
        s_pairingRunning = false;
        if (self && messages)
            messages->showError(QStringLiteral("Fehler: ") + platform::errorText(e));
    }
    // The button is locked only while the pairing starts. During the poll it can be clicked again,
    // and the flag turns such a click away.
    if (self)
        m_pair->setEnabled(true);
}

} // namespace vexo::core::ui::settings
