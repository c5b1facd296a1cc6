#pragma once

#include <QString>

#include "platform/app_error.h"

namespace vexo::gdt {

// A GDT file could not be handed over (folder, write or rename failed); the text is for the user.
class GdtError : public platform::StorageError {
public:
    using platform::StorageError::StorageError;
};

} // namespace vexo::gdt
