#include "acciones/lectura/reconocer.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "acciones/abrir/parametros.h"
#include "acciones/contenido/indexado.h"
#include "acciones/carpetas_trabajo.h"
#include "acciones/lectura/zonas.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/turno_lectura.h"
#include "acciones/ocr/zonas_ocr.h"
#include "plataforma/restos.h"
#include "plataforma/rutas.h"
#include "registros/retenidos.h"
#include "red/peticion.h"
#include "util/nombres.h"
#include "util/presupuesto_espera.h"

namespace quendra {

namespace {

namespace fs = std::filesystem;

// One call's folder, deleted when the last holder lets go: after the answer, or with readings that
// were dropped unrun.
struct CarpetaLectura {
    fs::path ruta;
    ~CarpetaLectura() { borrar_carpeta_ocr(ruta); }
};

void anotar(ResultadoReconocer& r, const std::vector<TextoZona>& resultados) {
    for (const auto& z : resultados) {
        if (!z.error.empty()) {
            r.errores[z.id] = z.error;
        } else {
            r.textos[z.id] = z.texto;
        }
    }
}

template <class Zona>
void anotar_fallo(ResultadoReconocer& r, const std::vector<Zona>& zonas, const std::string& fallo) {
    for (const auto& z : zonas) r.errores[z.id] = fallo;
}

ResultadoReconocer leer_zonas(const std::string& copia, const ParamsReconocer& p, std::stop_token cierre,
                              std::uint64_t bytes_copia) {
    ResultadoReconocer r;
    if (!p.zonas_texto.empty()) {
        auto t = texto_zonas(copia, p.zonas_texto, cierre);
        if (t) {
            anotar(r, *t);
        } else {
            anotar_fallo(r, p.zonas_texto, t.error());
        }
    }
    if (!p.zonas_ocr.empty()) {
        // The copy is one of the call's temporary files: the OCR folder has what it leaves.
        auto o = ocr_zonas(copia, p.zonas_ocr, p.config.value_or(ConfigOcr{}), cierre, kLimiteImagemagick, bytes_copia);
        if (o) {
            anotar(r, *o);
        } else {
            anotar_fallo(r, p.zonas_ocr, o.error());
        }
    }
    return r;
}

}  // namespace

EntornoReconocer entorno_reconocer(Aplicacion& app) {
    EntornoReconocer e;
    e.en_bloqueante = [&app](std::function<void()> t) { app.lanzar_bloqueante(std::move(t)); };
    e.cierre = app.al_cerrar();
    e.admitir_servidor = admision_servidores(app);
    return e;
}

bool identificador_lectura_valido(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

namespace {

// The call's work once its turn has come: the folder, the download, both readings, the answer.
std::expected<ResultadoReconocer, std::string> descargar_y_leer(const ParamsReconocer& p, std::uint64_t limite_descarga,
                                                                std::stop_token cierre) {
    auto base = base_temporal();
    if (!base) return std::unexpected(std::move(base.error()));
    // Under this process's mark: what a killed run left is swept at the next start.
    const fs::path ruta = *base / kCarpetaLectura / marca_proceso() / p.id;
    borrar_carpeta_ocr(ruta);
    std::error_code ec;
    fs::create_directories(ruta, ec);
    if (ec) return std::unexpected(ec.message());
    const CarpetaLectura carpeta{ruta};

    // Every failure of the download deletes the folder, also when the copy cannot be written: a
    // partial copy is of no use to anyone. Past the readers' limit the copy would only be refused, so
    // the download stops there and every zone says why, as the readers would.
    const std::string copia = (ruta / nombre_fichero_seguro(p.nombre)).string();
    {
        red::Cliente cliente;
        auto bajada = descargar_documento(cliente, p.servidor, p.clave, p.token, copia, limite_descarga);
        if (!bajada && bajada.error() == kDocumentoDemasiadoGrande) {
            ResultadoReconocer r;
            anotar_fallo(r, p.zonas_texto, bajada.error());
            anotar_fallo(r, p.zonas_ocr, bajada.error());
            return r;
        }
        if (!bajada) return std::unexpected(std::move(bajada.error()));
    }
    return leer_zonas(copia, p, std::move(cierre), bytes_en_carpeta(ruta));
}

}  // namespace

void lectura_reconocer(ParamsReconocer p, const EntornoReconocer& entorno, FinReconocer fin) {
    if (!identificador_lectura_valido(p.id)) return fin(std::unexpected(std::string("identificador no valido")));
    if (p.zonas_texto.empty() && p.zonas_ocr.empty()) {
        return fin(std::unexpected(std::string("no hay zonas que leer")));
    }
    // The page's token goes only to a server of ours, as when opening documents.
    auto servidor = admitir_servidor(entorno.admitir_servidor, p.servidor);
    if (!servidor) return fin(std::unexpected(std::move(servidor.error())));
    p.servidor = std::move(*servidor);
    // A list past the readers' bound fails whole, as they would say; when nothing else is left to
    // read, that is the answer, with nothing downloaded and no turn waited for.
    const auto fuera = [](std::size_t n) { return n == 0 || n > kMaxZonas; };
    if (fuera(p.zonas_texto.size()) && fuera(p.zonas_ocr.size())) {
        ResultadoReconocer r;
        anotar_fallo(r, p.zonas_texto, std::string(kNumeroZonasNoValido));
        anotar_fallo(r, p.zonas_ocr, std::string(kNumeroZonasNoValido));
        return fin(std::move(r));
    }
    // What the call keeps while it waits for its turn is charged first: with no room it is
    // answered busy at once. The document is downloaded only once its turn has come.
    auto cargo = cargar_espera(bytes_retenidos(p));
    if (!cargo) return fin(std::unexpected(std::move(cargo.error())));

    auto lectura = [p = std::move(p), limite = entorno.limite_descarga, cierre = entorno.cierre, fin = std::move(fin),
                    cargo = std::move(*cargo)]() mutable {
        std::expected<ResultadoReconocer, std::string> r;
        try {
            r = descargar_y_leer(p, limite, cierre);
        } catch (const std::exception& e) {
            r = std::unexpected(std::string(e.what()));
        }
        fin(std::move(r));
    };
    // In its turn among the reading calls: its OCR runs convert and Tesseract.
    en_turno_de_lectura(entorno.en_bloqueante, std::move(lectura));
}

}  // namespace quendra
