#pragma once

#include "modules/forms/editor/pdf_editor_controller.h"
#include "pdf_fixture.h"
#include "platform/file_worker.h"
#include "support/run_sync.h"
#include "support/test_helpers.h"

#include <QTemporaryDir>

#include <memory>

namespace vexo::forms::editor::test {

// A template on disk with text boxes A, B, T (target), U, a check box Box1 and a combo box Wahl on
// page 1, and a text box Seite3 on page 3; the editor's model over it.
class TemplateEditorTest : public vexo::test::LoggedTest {
protected:
    static QByteArray templateBytes() {
        pdf::test::PdfFixture fixture;
        fixture.addField("<< /FT /Tx /T (A) /V (1) >>");
        fixture.addField("<< /FT /Tx /T (B) /V (2) >>");
        fixture.addField("<< /FT /Tx /T (T) >>");
        fixture.addField("<< /FT /Tx /T (U) /V (alt) >>");
        fixture.addField("<< /FT /Btn /T (Box1) /V /Off /AS /Off >>");
        fixture.addField("<< /FT /Ch /Ff 131072 /T (Wahl) /Opt [(rot) (gruen)] >>");
        fixture.addField("<< /FT /Btn /Ff 49152 /T (Radio) >>");
        fixture.addPage();
        fixture.addPage();
        fixture.addField("<< /FT /Tx /T (Seite3) /Rect [100 700 200 720] >>");
        return fixture.bytes();
    }

    QString writeTemplate(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("Anamnese.pdf"));
        pdf::test::writeAll(path, bytes);
        return path;
    }

    // A loaded model over the standard template (or other bytes).
    std::unique_ptr<PdfEditorController> load(const QByteArray& bytes = templateBytes()) {
        auto controller = std::make_unique<PdfEditorController>(m_config, writeTemplate(bytes), m_files,
                                                                logger("Vexoforms"));
        vexo::test::runSync(controller->initialize());
        return controller;
    }

    int field(PdfEditorController& controller, const char* name) {
        return controller.fieldNamed(QString::fromUtf8(name)).value_or(-1);
    }

    QString valueOf(PdfEditorController& controller, const char* name) {
        return controller.fields()[field(controller, name)].value;
    }

    QTemporaryDir m_dir;
    PdfFormConfig m_config;
    std::shared_ptr<platform::FileWorker> m_files = std::make_shared<platform::FileWorker>();
};

} // namespace vexo::forms::editor::test
