#pragma once

#include "core/fhir/vexoform_result.h"

namespace vexo::forms {

// The record lives beside the FHIR writers, which send it to the practice system.
using fhir::VexoformResult;

} // namespace vexo::forms
