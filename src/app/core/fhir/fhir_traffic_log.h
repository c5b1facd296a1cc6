#pragma once

#include <QString>
#include <QStringList>

#include "core/fhir/fhir_transport.h"

namespace vexo::fhir {

// Texts of the FHIR traffic log (FhirSession::trafficLog()). Credentials are masked before anything is cut to
// length.
namespace trafficlog {

inline constexpr const char* kMask = "***";
inline constexpr const char* kPdfDataRemoved = "<BASE64_PDF_DATA_REMOVED_FOR_LOG>";

// Masks token fields (form and JSON), bearer and basic credentials and every given secret value.
QString mask(QString text, const QStringList& secrets);
// "{Name: value, ...}" with Authorization and X-API-Key masked.
QString headers(const FhirHeaders& headers);
QString postBody(const QString& body);
QString putBody(const QString& body);
QString responseBody(const QString& body);

} // namespace trafficlog

} // namespace vexo::fhir
