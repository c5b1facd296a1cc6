#pragma once

#include <stdexcept>

namespace vexo::core {

// A store operation on a database that was never opened (or could not be); what() is the German
// text for the user.
class DatabaseNotOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vexo::core
