#pragma once

#include <QHeaderView>

#include <gtest/gtest.h>

namespace vexo::test {

// Every visible column of the header shows its heading whole (with the sort arrow where it stands); a
// column that stretches over the rest of the table is left out.
inline void expectHeadingsWhole(const QHeaderView& header) {
    for (int column = 0; column < header.count(); ++column) {
        if (header.isSectionHidden(column) || header.sectionResizeMode(column) == QHeaderView::Stretch)
            continue;
        EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column))
            << header.model()->headerData(column, Qt::Horizontal).toString().toStdString();
    }
}

} // namespace vexo::test
