/*
 * Opens a launch link in two steps: it first stores the link's base URL if that is acceptable,
 * then connects through a transfer on the shared session. The order matters, as the settings
 * update is awaited before the connection starts. Both steps are coroutines, so the opener can be
 * destroyed while they wait.
 */
#include "modules/forms/fhir_link_opener.h"

#include <QPointer>
#include <QUrlQuery>

#include "core/core_settings_controller.h"
#include "core/fhir/fhir_transfer.h"
#include "core/fhir/t2med_launch_bridge.h"
#include "platform/app_error.h"

namespace vexo::forms {

FhirLinkOpener::FhirLinkOpener(core::CoreSettingsController* settings, fhir::FhirSession* fhir,
                               core::Logger log, QObject* parent)
    : QObject(parent)
    , m_log(std::move(log))
    , m_settings(settings)
    , m_fhir(fhir) {}

QCoro::Task<std::optional<fhir::FhirTreatmentSession>> FhirLinkOpener::open(QString link) {
    QPointer<FhirLinkOpener> self(this);
    if (!m_settings || !m_fhir)
        throw platform::StateError(QStringLiteral("Die Verbindung zu T2med ist nicht eingerichtet."));
    QCoro::Task<> adopting = adoptLinkBaseUrl(link);
    co_await std::move(adopting);
    // The opener may have been deleted during the wait; its members must not be touched before
    // this check.
    if (!self)
        co_return std::nullopt;
    fhir::T2medFhirTransfer transfer(*m_fhir);
    QCoro::Task<fhir::FhirTreatmentSession> connecting = transfer.connect(link);
    co_return co_await std::move(connecting);
}

QCoro::Task<> FhirLinkOpener::adoptLinkBaseUrl(QString link) {
    // A copy in the coroutine frame, so the note after the save does not reach into an opener that
    // may be gone.
    const core::Logger log = m_log;
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    const QUrlQuery query(q < 0 ? QString() : link.trimmed().mid(q + 1));
    const QString url = query.queryItemValue(QStringLiteral("fhirBasisUrl"), QUrl::FullyDecoded).trimmed();
    const QString configured = m_settings->values().fhir_base_url;
    if (url.isEmpty() || url == configured)
        co_return;
    // Only a new path on the configured server is taken over: a link must never point the stored
    // credentials at another host.
    if (fhir::checkLaunchLinkBaseUrl(link, configured))
        co_return;
    // The lambda takes its own copy of the URL, so it does not depend on this frame.
    QCoro::Task<> saving = m_settings->update([url](core::CoreSettings& s) { s.fhir_base_url = url; });
    co_await std::move(saving);
    log.note(QStringLiteral("FHIR Basis-URL automatisch aus Deep-Link aktualisiert auf: ") + url);
}

} // namespace vexo::forms
