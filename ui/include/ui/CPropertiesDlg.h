#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "archive/PartFigures.h"

class QLabel;

// The properties of one part: what the part list shows of it and what only its mesh can tell
// (MeasurePart), the figures `trivault-cli info` prints.
class CPropertiesDlg : public QDialog {
    Q_OBJECT

public:
    enum Row : int {
        kTriangles,
        kVertices,
        kSize,
        kVolume,
        kArea,
        kShells,
        kClosed,
        kNonManifold,
        kStlSize,
        kPacked,
        kRatio,
        kRows
    };

    CPropertiesDlg(QWidget* parent, const QString& name, const PartFigures& figures);

    // The text shown for a figure.
    QString Value(Row row) const;

private:
    std::vector<QLabel*> m_values;  // by Row
};
