#pragma once

#include "core/gdt/gdt_utils.h"
#include "core/logger.h"
#include "platform/coro.h"

namespace vexo::core {
class CoreSettingsController;
class DatabaseService;
} // namespace vexo::core

namespace vexo::forms {

// Writes the patient of a GDT request (number, names) into the PostgreSQL mirror with the connection
// of the core settings. A failure is logged; it never holds the request back.
QCoro::Task<> mirrorGdtPatient(core::CoreSettingsController& settings, core::DatabaseService& mirror,
                               gdt::GdtFieldMap fields, core::Logger log);

} // namespace vexo::forms
