#pragma once

#include <QString>

namespace vexo::platform {
class UrlLauncher;
}

namespace vexo::fhir {

// The practice system's answer to a device authorisation request.
struct DeviceAuthResult {
    QString deviceCode;
    QString userCode;
    // The address the user opens to confirm the code: verification_uri_complete, else verification_uri.
    QString verificationUriComplete;
    // The token path polled for the tokens.
    QString tokenPath;
    int expiresIn = 300; // seconds
    int interval = 5;    // seconds
};

// Opens the confirmation page in the browser; only http and https addresses are opened.
bool openDeviceVerificationPage(platform::UrlLauncher& launcher, const DeviceAuthResult& auth);

} // namespace vexo::fhir
