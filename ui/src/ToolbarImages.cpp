/*
 * Paints the toolbar pictures from vector shapes, so one description serves every pixel size.
 * DrawToolbarImage prepares a transparent pixmap and scales the painter; Draw then picks the
 * picture and composes it from the helpers, all in a 60 x 60 grid. The helpers leave their pen and
 * brush set in the painter, so each shape sets its own before drawing. Later shapes cover earlier
 * ones, which makes the order of the calls part of the picture.
 */
#include "ui/ToolbarImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const QColor kInk(40, 48, 64);
const QColor kPaper(250, 250, 246);
const QColor kMesh(70, 130, 200);
const QColor kMeshLight(150, 190, 235);
const QColor kGo(40, 150, 60);
const QColor kStop(200, 40, 40);
const QColor kFolder(232, 186, 72);

// A sheet with a folded corner, in a 60 x 60 design grid.
void Sheet(QPainter& p, const QRectF& r) {
    // The fold takes 30 percent of the width: 10.2 units on a sheet 34 wide. The outline cuts the
    // corner off and the polyline after it draws the flap.
    const qreal fold = r.width() * 0.3;
    QPolygonF outline({r.topLeft(), QPointF(r.right() - fold, r.top()),
                       QPointF(r.right(), r.top() + fold), r.bottomRight(), r.bottomLeft()});
    p.setPen(QPen(kInk, 2));
    p.setBrush(kPaper);
    p.drawPolygon(outline);
    p.drawPolyline(
        QPolygonF({QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
                   QPointF(r.right(), r.top() + fold)}));
}

// A small triangulated solid: what the archives hold.
void Mesh(QPainter& p, QPointF c, qreal s) {
    // The front corner sits a little right of the centre and lowest, and the two faces share the
    // edge from it to the top. For a centre of (30, 30) and a size of 24 the top is at (30, 6) and
    // the front at (32.4, 51.6).
    const QPointF top(c.x(), c.y() - s), left(c.x() - s, c.y() + s * 0.6),
        right(c.x() + s, c.y() + s * 0.6), front(c.x() + s * 0.1, c.y() + s * 0.9);
    p.setPen(QPen(kInk, 1.5));
    p.setBrush(kMeshLight);
    p.drawPolygon(QPolygonF({top, left, front}));
    p.setBrush(kMesh);
    p.drawPolygon(QPolygonF({top, front, right}));
}

// Draws a round badge with a plus, or with a cross if plus is false. The white rim sets it off
// from the sheet beneath.
void Badge(QPainter& p, QPointF c, const QColor& colour, bool plus) {
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(colour);
    p.drawEllipse(c, 11, 11);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    if (plus) {
        p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
        p.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
    } else {
        p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
        p.drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
    }
}

void Question(QPainter& p, const QRectF& r, const QColor& fill) {
    p.setPen(QPen(kInk, 2));
    p.setBrush(fill);
    p.drawEllipse(r);
    QFont f = p.font();
    f.setBold(true);
    // The pixel size is in grid units and scales with the painter. A circle 44 high gets int(30.8)
    // = 30.
    f.setPixelSize(int(r.height() * 0.7));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
}

void Draw(QPainter& p, ToolbarImage which) {
    switch (which) {
        case ToolbarImage::kNew:
            Sheet(p, QRectF(12, 6, 34, 46));
            Mesh(p, QPointF(29, 32), 10);
            break;
        case ToolbarImage::kOpen: {
            p.setPen(QPen(kInk, 2));
            p.setBrush(kFolder.darker(115));
            p.drawRect(QRectF(6, 14, 44, 34));
            p.setBrush(kFolder);
            // The front of the folder leans to the right over the darker back, which makes it look
            // open.
            p.drawPolygon(
                QPolygonF({QPointF(12, 24), QPointF(56, 24), QPointF(50, 48), QPointF(6, 48)}));
            Mesh(p, QPointF(32, 34), 8);
            break;
        }
        case ToolbarImage::kAdd:
            Sheet(p, QRectF(8, 4, 32, 42));
            Mesh(p, QPointF(24, 26), 9);
            Badge(p, QPointF(44, 44), kGo, true);
            break;
        case ToolbarImage::kRemove:
            Sheet(p, QRectF(8, 4, 32, 42));
            Mesh(p, QPointF(24, 26), 9);
            Badge(p, QPointF(44, 44), kStop, false);
            break;
        case ToolbarImage::kExtract: {
            p.setPen(QPen(kInk, 2));
            p.setBrush(kFolder);
            p.drawRect(QRectF(4, 22, 34, 28));
            p.setPen(QPen(kGo, 5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(21, 36), QPointF(21, 8));
            p.drawLine(QPointF(21, 8), QPointF(13, 16));
            p.drawLine(QPointF(21, 8), QPointF(29, 16));
            // A part's file comes out of the archive.
            Sheet(p, QRectF(36, 26, 20, 28));
            Mesh(p, QPointF(46, 41), 5);
            break;
        }
        case ToolbarImage::kPreview: {
            p.setPen(QPen(kInk, 2));
            p.setBrush(QColor(30, 30, 30));
            p.drawRect(QRectF(6, 8, 40, 34));
            Mesh(p, QPointF(26, 25), 10);
            p.setPen(QPen(kInk, 5, Qt::SolidLine, Qt::RoundCap));
            // The handle starts inside the lens's rim and is drawn first, so the lens covers its
            // end.
            p.drawLine(QPointF(46, 46), QPointF(55, 55));
            p.setPen(QPen(kInk, 3));
            // An alpha of 90 out of 255 lets the mesh under the lens show through.
            p.setBrush(QColor(255, 255, 255, 90));
            p.drawEllipse(QPointF(40, 40), 10, 10);
            break;
        }
        case ToolbarImage::kExit: {
            p.setPen(QPen(kInk, 2));
            p.setBrush(QColor(150, 100, 60));
            p.drawRect(QRectF(10, 6, 26, 48));
            p.setBrush(kInk);
            p.drawEllipse(QPointF(31, 31), 2, 2);
            p.setPen(QPen(kStop, 5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(30, 31), QPointF(54, 31));
            p.drawLine(QPointF(54, 31), QPointF(46, 23));
            p.drawLine(QPointF(54, 31), QPointF(46, 39));
            break;
        }
        case ToolbarImage::kHelp:
            Question(p, QRectF(8, 8, 44, 44), kMesh);
            break;
        case ToolbarImage::kWeb: {
            const QRectF globe(8, 8, 44, 44);
            p.setPen(QPen(kInk, 2));
            p.setBrush(QColor(120, 180, 230));
            p.drawEllipse(globe);
            // Without this the inner ellipse would be filled and hide the globe behind it.
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(20, 8, 20, 44));
            p.drawLine(QPointF(8, 30), QPointF(52, 30));
            p.drawLine(QPointF(30, 8), QPointF(30, 52));
            // Angles count in sixteenths of a degree from three o'clock, positive being
            // counter-clockwise. The negative span draws the lower half of its ellipse and the
            // positive one below the upper half, so both curves bend towards the equator.
            p.drawArc(QRectF(10, 12, 40, 12), 0, -180 * 16);
            p.drawArc(QRectF(10, 36, 40, 12), 0, 180 * 16);
            break;
        }
        case ToolbarImage::kProgram:
            Mesh(p, QPointF(30, 30), 24);
            break;
    }
}

}  // namespace

QPixmap DrawToolbarImage(ToolbarImage which, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the grid onto the pixmap: at size 24 the factor is 0.4, and a pen of width 2 comes out
    // 0.8 pixels wide.
    p.scale(size / 60.0, size / 60.0);
    Draw(p, which);
    return pixmap;
}
