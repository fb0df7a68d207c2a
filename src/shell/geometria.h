#pragma once
// Physical and logical pixels. The toolkit keeps each screen's top-left corner the same in both and
// scales distances from it by the screen's device pixel ratio.

#include <QPoint>
#include <QSize>

class QScreen;

namespace quendra::shell {

struct Monitor;

QPoint a_fisico(QPoint logico, const QScreen* pantalla);
QPoint a_logico(QPoint fisico);  // on the screen whose physical rectangle holds the point
QSize tamano_fisico(QSize logico, const QScreen* pantalla);
Monitor monitor_de(const QScreen& pantalla, bool principal);

}  // namespace quendra::shell
