#pragma once

namespace vexo::test {

// Where the fake practice system takes the request that closes a patient context.
inline constexpr const char* kRemovePath = "/aps/rest/fhir/api/kontext/entfernen";

} // namespace vexo::test
