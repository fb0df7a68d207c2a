#include "app/ventanas/persistencia_ventanas.h"

#include <QTimer>

#include <chrono>

#include "app/ventanas/estado_ventanas.h"
#include "plataforma/ficheros.h"
#include "shell/ventana.h"

namespace quendra {
namespace {

const QString kNombre = QStringLiteral("quendra-persistencia-ventanas");

// Kept as a child of the shell, so that it lives exactly as long as the windows it watches.
struct Persistencia final : QObject {
    std::filesystem::path fichero;
    EstadosVentanas estados;
    // The last write, and the one that follows it when a save was asked for too soon after.
    std::chrono::steady_clock::time_point ultima_escritura{};
    QTimer diferida;
};

Persistencia* persistencia(shell::Shell& shell) {
    return static_cast<Persistencia*>(shell.findChild<QObject*>(kNombre, Qt::FindDirectChildrenOnly));
}

std::string leer_todo(const std::filesystem::path& ruta) {
    auto r = leer_fichero_pequeno(ruta);
    return r ? std::move(*r) : std::string();
}

// The live state of a window. Position and size are only those of the normal placement: while the
// window is maximised or full screen they are left out of the flags (the saved ones stay).
void anotar(shell::Shell& shell, Persistencia& p, const std::string& etiqueta, std::uint32_t banderas) {
    shell::VentanaWeb* v = shell.ventana(etiqueta);
    if (!v) return;
    EstadoVentana e;
    e.maximizada = v->isMaximized();
    e.pantalla_completa = v->isFullScreen();
    e.visible = v->isVisible();
    e.decoraciones = !v->windowFlags().testFlag(Qt::FramelessWindowHint);
    if (e.maximizada || e.pantalla_completa || v->isMinimized()) {
        banderas &= ~(bandera_estado::posicion | bandera_estado::tamano);
    } else {
        const auto pos = shell.posicion_exterior(etiqueta);
        const auto tam = shell.tamano_interior(etiqueta);
        if (pos) std::tie(e.x, e.y) = *pos;
        if (tam) std::tie(e.ancho, e.alto) = *tam;
        if (!pos || !tam || e.ancho <= 0 || e.alto <= 0) {
            banderas &= ~(bandera_estado::posicion | bandera_estado::tamano);
        }
    }
    auto it = p.estados.find(etiqueta);
    if (it == p.estados.end()) {
        // A first note needs a size to be a usable record.
        if (!(banderas & bandera_estado::tamano)) return;
        p.estados.emplace(etiqueta, mezclar_estado(EstadoVentana{}, e, banderas));
        return;
    }
    it->second = mezclar_estado(it->second, e, banderas);
}

std::vector<MonitorFisico> monitores_fisicos(const shell::Shell& shell) {
    std::vector<MonitorFisico> r;
    for (const auto& m : shell.monitores()) r.push_back({m.x, m.y, m.ancho, m.alto, m.escala, m.principal});
    return r;
}

void escribir(Persistencia& p) {
    p.diferida.stop();
    p.ultima_escritura = std::chrono::steady_clock::now();
    if (p.fichero.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(p.fichero.parent_path(), ec);
    (void)escribir_fichero_atomico(p.fichero, escribir_estados(p.estados));
}

}  // namespace

void instalar_persistencia_ventanas(shell::Shell& shell, std::filesystem::path fichero) {
    if (persistencia(shell)) return;
    auto* p = new Persistencia;
    p->setObjectName(kNombre);
    p->setParent(&shell);
    p->fichero = std::move(fichero);
    p->estados = leer_estados(leer_todo(p->fichero));
    p->diferida.setSingleShot(true);
    QObject::connect(&p->diferida, &QTimer::timeout, p, [p] { escribir(*p); });
    shell.escuchar_ventana({}, [&shell, p](shell::EventoVentana& e) {
        if (!ventana_con_estado(e.etiqueta)) return;
        switch (e.tipo) {
            case shell::TipoEventoVentana::creada:
                // Visibility is not restored here: a window built hidden is shown by its creator once
                // it is ready, and one opened to be seen must appear.
                if (restaurar_al_crear(e.etiqueta)) {
                    restaurar_estado_ventana(shell, e.etiqueta, bandera_estado::sin_visible);
                }
                break;
            case shell::TipoEventoVentana::movida:
            case shell::TipoEventoVentana::redimensionada:
            case shell::TipoEventoVentana::cierre_solicitado:
                anotar(shell, *p, e.etiqueta, bandera_estado::todas);
                break;
            default:
                break;
        }
    });
    // The application's end writes every tracked window, just before the pages close (the shell
    // closes them while the event loop still runs, or as it ends).
    QObject::connect(&shell, &shell::Shell::paginas_cerrandose, p,
                     [&shell] { guardar_estados_ventanas(shell, bandera_estado::todas); });
}

bool restaurar_estado_ventana(shell::Shell& shell, std::string_view etiqueta, std::uint32_t banderas) {
    Persistencia* p = persistencia(shell);
    shell::VentanaWeb* v = shell.ventana(etiqueta);
    if (!p || !v) return false;
    const auto it = p->estados.find(etiqueta);
    if (it == p->estados.end()) return false;
    const EstadoVentana e = it->second;  // moving below notes into the same entry
    // A monitor unplugged since, or a damaged file, must neither hide the window, nor make it huge,
    // nor leave it with no title bar to take hold of.
    const auto plan = plan_restauracion(e, monitores_fisicos(shell), v->minimumSize() != v->maximumSize());
    if ((banderas & bandera_estado::decoraciones) && plan.poner_marco &&
        v->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        v->setWindowFlag(Qt::FramelessWindowHint, false);
    }
    if ((banderas & bandera_estado::tamano) && plan.tamano) {
        shell.redimensionar(etiqueta, plan.tamano->first, plan.tamano->second);
    }
    if ((banderas & bandera_estado::posicion) && plan.posicion) {
        shell.mover(etiqueta, plan.posicion->first, plan.posicion->second);
    }
    if ((banderas & bandera_estado::maximizada) && plan.maximizar) shell.maximizar(etiqueta);
    if ((banderas & bandera_estado::pantalla_completa) && plan.pantalla_completa) {
        v->setWindowState(v->windowState() | Qt::WindowFullScreen);
    }
    if (banderas & bandera_estado::visible) {
        if (e.visible) {
            shell.mostrar(etiqueta);
        } else {
            shell.ocultar(etiqueta);
        }
    }
    return true;
}

void guardar_estados_ventanas(shell::Shell& shell, std::uint32_t banderas, Escritura escritura) {
    Persistencia* p = persistencia(shell);
    if (!p) return;
    for (const auto& etiqueta : shell.etiquetas()) {
        if (ventana_con_estado(etiqueta)) anotar(shell, *p, etiqueta, banderas);
    }
    const auto desde = std::chrono::steady_clock::now() - p->ultima_escritura;
    if (escritura == Escritura::ahora || desde >= kPausaEscrituras) {
        escribir(*p);
    } else if (!p->diferida.isActive()) {
        // What was noted meanwhile goes with it: one write, however many saves were asked for.
        p->diferida.start(std::chrono::duration_cast<std::chrono::milliseconds>(kPausaEscrituras - desde));
    }
}

}  // namespace quendra
