/*
 * Tests that a view over the core settings reads the address, client secret and tokens through the
 * controller, and that tokens set through the view reach the secret store.
 */
#include "core/core_fhir_settings.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

using namespace vexo;

namespace {

class CoreFhirSettingsTest : public test::LoggedTest {};

TEST_F(CoreFhirSettingsTest, ClientsSeeAndRenewTheSharedTokens) {
    test::MemorySecretStore store;
    // The secrets have to be in the store before load(), which is when the controller reads them.
    store.entries.insert("t2med_fhir_refresh_token", "alt-refresh");
    store.entries.insert("t2med_fhir_client_secret", "geheim");
    core::CoreSettingsController settings(m_paths.paths(), store, std::make_shared<platform::FileWorker>(),
                                          logger(core::kSystemModule));
    test::runSync(settings.load());
    test::runSync(settings.update(
        [](core::CoreSettings& s) { s.fhir_base_url = "https://praxis.local:16596/aps/fhir/api/r4"; }));

    core::CoreFhirSettings view(settings);
    EXPECT_EQ(view.fhirBaseUrl(), "https://praxis.local:16596/aps/fhir/api/r4");
    EXPECT_EQ(view.fhirClientSecret(), "geheim");
    EXPECT_EQ(view.fhirRefreshToken(), "alt-refresh");

    // The empty second argument means that no new refresh token came; it must not wipe the stored
    // one.
    test::runSync(view.setFhirTokens("neu-access", ""));
    EXPECT_EQ(view.fhirAccessToken(), "neu-access");
    EXPECT_EQ(store.entries.value("t2med_fhir_access_token"), "neu-access");
    EXPECT_EQ(store.entries.value("t2med_fhir_refresh_token"), "alt-refresh")
        << "an empty refresh token keeps the stored one";
}

} // namespace
