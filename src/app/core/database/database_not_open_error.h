#pragma once

#include "platform/app_error.h"

namespace vexo::core {

// A store operation on a database that was never opened (or could not be); the text is for the user.
class DatabaseNotOpenError : public platform::StateError {
public:
    using platform::StateError::StateError;
};

} // namespace vexo::core
