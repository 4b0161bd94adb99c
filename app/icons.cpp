/*
 * Draws the window's icons with QPainter onto transparent square pixmaps, so no image files are
 * loaded. Each picture starts from canvas and turns on antialiasing. The clock paints on a
 * 32-pixel grid, the chevrons on 16 pixels, and the product picture scales to any size. Expand and
 * collapse share one chevron drawing that only flips direction.
 */
#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vt::icons {
namespace {

QPixmap canvas(int size) {
    QPixmap pm(size, size);
    // A new QPixmap's pixels are undefined, so the area outside the shapes must be cleared to
    // transparent.
    pm.fill(Qt::transparent);
    return pm;
}

QIcon chevron(bool down) {
    QPixmap pm = canvas(16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2b, 0x57, 0x97), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    // Pointing down puts the tip at y 10.5, below the arms at y 6. Pointing up mirrors this: the
    // tip is at 5.5 and the arms are at 10.
    if (down) {
        path.moveTo(3.5, 6);
        path.lineTo(8, 10.5);
        path.lineTo(12.5, 6);
    } else {
        path.moveTo(3.5, 10);
        path.lineTo(8, 5.5);
        path.lineTo(12.5, 10);
    }
    p.drawPath(path);
    return QIcon(pm);
}

} // namespace

QIcon clock() {
    QPixmap pm = canvas(32);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2b, 0x57, 0x97), 2));
    p.setBrush(QColor(0xf4, 0xf7, 0xfb));
    p.drawEllipse(QRectF(3, 3, 26, 26));
    for (int h = 0; h < 12; ++h) {
        // Each hour mark lies at h × 30 degrees from twelve. For h 3, a is π/2, which gives a tick
        // from (26, 16) to (28, 16).
        const double a = h * M_PI / 6;
        p.drawLine(QPointF(16 + 10 * std::sin(a), 16 - 10 * std::cos(a)),
                   QPointF(16 + 12 * std::sin(a), 16 - 12 * std::cos(a)));
    }
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(16, 16), QPointF(16, 8));
    p.drawLine(QPointF(16, 16), QPointF(22, 19));
    return QIcon(pm);
}

QIcon expand() {
    return chevron(true);
}
QIcon collapse() {
    return chevron(false);
}

QPixmap product(int size) {
    QPixmap pm = canvas(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The disc keeps a 6% margin. For size 64 it is a 56.32-pixel square that starts at 3.84.
    const QRectF r(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x3d, 0x7d, 0xd8));
    g.setColorAt(1, QColor(0x1c, 0x3f, 0x7a));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(r);
    // Meridians and a parallel: the globe that the computer stays reachable on.
    p.setPen(QPen(QColor(255, 255, 255, 90), size / 40.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(r.width() * 0.3, 0, -r.width() * 0.3, 0));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    QFont f;
    f.setBold(true);
    f.setPixelSize(int(size * 0.5));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("V"));
    return pm;
}

} // namespace vt::icons
