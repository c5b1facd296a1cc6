#pragma once

#include <QString>

#include <stdexcept>

namespace vexo::gdt {

// A GDT file could not be handed over (folder, write or rename failed); the text is for the user.
class GdtError : public std::runtime_error {
public:
    explicit GdtError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace vexo::gdt
