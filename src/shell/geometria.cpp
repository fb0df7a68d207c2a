/*
 * Converts points and sizes between the toolkit's logical pixels and physical pixels, keeping each
 * screen's top-left corner where it is and scaling offsets from it by the screen's device pixel
 * ratio. a_fisico and tamano_fisico take the screen from the caller, while a_logico first looks
 * for the screen whose physical rectangle holds the point. monitor_de describes a screen by that
 * same physical rectangle.
 */
#include "shell/geometria.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "shell/shell.h"

namespace quendra::shell {
namespace {

// With no screen, the ratio is 1, so sizes pass through unchanged.
double escala(const QScreen* pantalla) { return pantalla ? pantalla->devicePixelRatio() : 1.0; }

// Only the size is scaled, never the origin: a 1920x1080 screen at (1920,0) with ratio 1.5 gives a
// 2880x1620 rectangle still at (1920,0).
QRect rectangulo_fisico(const QScreen& s) {
    const QRect g = s.geometry();
    const double e = s.devicePixelRatio();
    return QRect(g.topLeft(), QSize(static_cast<int>(std::lround(g.width() * e)),
                                    static_cast<int>(std::lround(g.height() * e))));
}

}  // namespace

QPoint a_fisico(QPoint logico, const QScreen* pantalla) {
    // With no screen the point is returned as it came.
    if (!pantalla) return logico;
    const QPoint origen = pantalla->geometry().topLeft();
    const double e = escala(pantalla);
    const QPoint d = logico - origen;
    return origen + QPoint(static_cast<int>(std::lround(d.x() * e)), static_cast<int>(std::lround(d.y() * e)));
}

// When screens' physical rectangles overlap, the first in the toolkit's list wins; a point on none
// converts with the primary screen. Example: origin (0,0), ratio 2, point (300,101) gives
// (150,51), since lround rounds 50.5 up.
QPoint a_logico(QPoint fisico) {
    const QScreen* pantalla = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) {
        if (rectangulo_fisico(*s).contains(fisico)) {
            pantalla = s;
            break;
        }
    }
    // Only when there is no screen at all is the point left unchanged.
    if (!pantalla) return fisico;
    const QPoint origen = pantalla->geometry().topLeft();
    const double e = escala(pantalla);
    const QPoint d = fisico - origen;
    return origen + QPoint(static_cast<int>(std::lround(d.x() / e)), static_cast<int>(std::lround(d.y() / e)));
}

QSize tamano_fisico(QSize logico, const QScreen* pantalla) {
    const double e = escala(pantalla);
    return QSize(static_cast<int>(std::lround(logico.width() * e)), static_cast<int>(std::lround(logico.height() * e)));
}

Monitor monitor_de(const QScreen& pantalla, bool principal) {
    const QRect r = rectangulo_fisico(pantalla);
    return Monitor{pantalla.name().toStdString(), r.x(), r.y(), r.width(), r.height(), pantalla.devicePixelRatio(),
                   principal};
}

}  // namespace quendra::shell
