// A drop target in a program of its own, as a file manager is for a drag out of the application:
// one window titled "receptor-arrastre" that takes file drops with the copy action, or refuses
// them with "--rechazar". It writes what happens, one line at a time, to the log file it is given:
// "listo" once shown, "entra" and "mueve" as a drag passes over it, and "suelta <path> <contents>"
// for each file dropped.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <fstream>
#include <string>

namespace {

class Receptor final : public QWidget {
public:
    Receptor(std::string registro, bool rechazar) : registro_(std::move(registro)), rechazar_(rechazar) {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("receptor-arrastre"));
        resize(300, 300);
    }
    void anotar(const std::string& linea) {
        std::ofstream f(registro_, std::ios::app);
        f << linea << '\n';
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        anotar("entra");
        if (rechazar_ || !e->mimeData()->hasUrls()) {
            e->ignore();
            return;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        anotar("mueve");
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dropEvent(QDropEvent* e) override {
        for (const QUrl& url : e->mimeData()->urls()) {
            QFile f(url.toLocalFile());
            const QByteArray contenido = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?");
            anotar("suelta " + url.toLocalFile().toStdString() + " " + contenido.toStdString());
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }

private:
    std::string registro_;
    bool rechazar_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication aplicacion(argc, argv);
    if (argc < 2) return 2;
    Receptor r(argv[1], argc > 2 && std::string(argv[2]) == "--rechazar");
    r.show();
    QTimer::singleShot(0, &r, [&r] { r.anotar("listo"); });
    return aplicacion.exec();
}
