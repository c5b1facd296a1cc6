#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/files/file_size_limit.h"

namespace vexo::core::files {

// Which oversize (or irregular) files were reported already, so that a file skipped at every refresh is
// logged once, and once more only when it changes (other size or time). Lives on the thread that logs.
class OversizeLog {
public:
    // The log lines for the files among found that were not reported in this form before.
    QStringList fresh(const QList<OversizeFile>& found);

    static QString text(const OversizeFile& file);

private:
    QHash<QString, OversizeFile> m_reported;
};

} // namespace vexo::core::files
