#pragma once
// One application window: a top-level widget holding one web view, known by its unique label.

#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

class QWebEngineView;
class QWebEngineProfile;

namespace quendra::shell {

class Shell;
class PuentePagina;

struct OpcionesVentana {
    std::string etiqueta;
    // An absolute address (a server page) or a local page's file name with its query
    // ("confirmar.html?evento=..."), which resolves under the local pages' scheme.
    std::string url;
    std::string titulo;
    int ancho = 800;  // logical pixels
    int alto = 600;
    std::optional<std::pair<int, int>> posicion;  // outer position, physical pixels
    bool centrada = false;  // on the primary monitor, when no position is given
    bool visible = true;
    bool redimensionable = true;
    bool decoraciones = true;
    bool siempre_encima = false;
    bool sin_barra_tareas = false;
    bool foco = true;
    bool maximizada = false;
};

// The address a window loads for `url` (see OpcionesVentana::url); invalid when it is neither.
QUrl direccion_de_ventana(std::string_view url);

// The page of a window: no new windows from pages, console messages handed to the shell.
class PaginaWeb final : public QWebEnginePage {
    Q_OBJECT
public:
    PaginaWeb(QWebEngineProfile* perfil, Shell& shell, std::string etiqueta, QObject* padre);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel nivel, const QString& mensaje, int linea,
                                  const QString& origen) override;

private:
    Shell& shell_;
    std::string etiqueta_;
};

class VentanaWeb final : public QWidget {
    Q_OBJECT
public:
    VentanaWeb(Shell& shell, QWebEngineProfile* perfil, const OpcionesVentana& opciones);
    ~VentanaWeb() override;

    const std::string& etiqueta() const { return etiqueta_; }
    QWebEngineView* vista() const { return vista_; }
    PaginaWeb* pagina() const { return pagina_; }
    PuentePagina* puente() const { return puente_; }

    // Closing without asking the close listeners (the shell's "destroy").
    void destruir();

    // The first showing of a window built visible, once the shell has told its listeners about it.
    void mostrar_al_crear(bool foco);

protected:
    void closeEvent(QCloseEvent* evento) override;
    void moveEvent(QMoveEvent* evento) override;
    void resizeEvent(QResizeEvent* evento) override;
    void changeEvent(QEvent* evento) override;

private:
    Shell& shell_;
    std::string etiqueta_;
    QWebEngineView* vista_ = nullptr;
    PaginaWeb* pagina_ = nullptr;
    PuentePagina* puente_ = nullptr;
    bool destruyendo_ = false;
};

}  // namespace quendra::shell
