#pragma once

#include <QPointer>
#include <QStringList>

#include <utility>

#include "core/detach.h"
#include "core/ui/documents/document_run.h"

namespace vexo::core::ui::documents {

// The listing of a module's controller as the shared document runs see it: alive while the controller
// is, deleting through it and re-listing it. The module's Source adds how it finds and hands over its
// files. Controller has deleteFiles(names, user), refreshFiles() and log().
template <typename Controller> class ControllerDocuments : public DocumentRun::Source {
public:
    explicit ControllerDocuments(Controller& controller)
        : m_controller(&controller) {}

    bool alive() const override { return !m_controller.isNull(); }
    QCoro::Task<files::FileFailures> discard(QStringList names, QString user) override {
        return m_controller->deleteFiles(std::move(names), std::move(user));
    }
    void relist() override {
        if (m_controller)
            detach(m_controller->refreshFiles(), m_controller->log());
    }

protected:
    QPointer<Controller> m_controller;
};

} // namespace vexo::core::ui::documents
