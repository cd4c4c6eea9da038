#pragma once

#include <QColor>
#include <QPixmap>

// The toolbar's button pictures, drawn by the program itself (60 x 60 pixels, transparent
// around the drawing so the button face shows through).
enum class ToolbarImage {
    kNew,
    kOpen,
    kAdd,
    kRemove,
    kExtract,  // parts out of the archive
    kPreview,
    kExit,
    kHelp,
    kWeb,
    kProgram
};

QPixmap DrawToolbarImage(ToolbarImage which, int size = 60);
