#include "acciones/contenido/archivo_zip.h"

#include <algorithm>
#include <cstring>
#include <zip.h>

#include "acciones/contenido/flujo_texto.h"
#include "acciones/contenido/lectores.h"
#include "acciones/zip/zip_seguro.h"
#include "util/texto.h"

namespace quendra {

namespace {

thread_local std::uint64_t ultimo_gasto = 0;

// Deflate's highest ratio: no sound part inflates to more than this many times its compressed size.
constexpr std::uint64_t kRazonMaxima = 1032;
constexpr std::size_t kTrozo = std::size_t{1} << 20;

}  // namespace

std::uint64_t bytes_descomprimidos_ultima_lectura() { return ultimo_gasto; }

std::expected<ArchivoZip, std::string> ArchivoZip::abrir(const std::string& ruta, std::string_view prefijo,
                                                        std::stop_token parada) {
    ultimo_gasto = 0;
    auto abierto = abrir_zip_lectura(ruta);
    if (!abierto) {
        if (abierto.error().del_sistema) return std::unexpected(std::move(abierto.error().texto));
        return std::unexpected(std::string(prefijo) + abierto.error().texto);
    }
    return ArchivoZip(abierto->zip, abierto->tamano, std::move(parada));
}

ArchivoZip::~ArchivoZip() {
    if (zip_) zip_discard(zip_);
}

ArchivoZip::ArchivoZip(ArchivoZip&& otro) noexcept
    : zip_(otro.zip_),
      tamano_archivo_(otro.tamano_archivo_),
      parada_(std::move(otro.parada_)),
      comprimidos_(otro.comprimidos_),
      leidas_(std::move(otro.leidas_)),
      bufer_(std::move(otro.bufer_)),
      reparado_(std::move(otro.reparado_)),
      texto_(std::move(otro.texto_)),
      crudos_(otro.crudos_) {
    otro.zip_ = nullptr;
}

std::vector<std::string> ArchivoZip::nombres() const {
    std::vector<std::string> r;
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* nombre = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (nombre != nullptr) r.emplace_back(nombre);
    }
    return r;
}

LecturaParte<std::pair<zip_file_t*, std::uint64_t>> ArchivoZip::abrir_parte(std::string_view nombre,
                                                                            std::uint64_t limite) {
    if (detenido()) return std::unexpected(FalloParte::detenida);
    const std::string n(nombre);
    const zip_int64_t indice = zip_name_locate(zip_, n.c_str(), ZIP_FL_ENC_RAW);
    if (indice < 0) return std::unexpected(FalloParte::falta);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(indice), 0, &st) != 0) return std::unexpected(FalloParte::danada);
    // An entry whose compressed size is not given is charged the whole archive.
    const std::uint64_t comprimido = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : tamano_archivo_;
    const auto i = static_cast<std::size_t>(indice);
    // Told in constant time: a document of many parts reads each once, in time linear overall.
    if (leidas_.empty()) leidas_.resize(static_cast<std::size_t>(std::max<zip_int64_t>(zip_get_num_entries(zip_, 0), 0)));
    if (i >= leidas_.size()) return std::unexpected(FalloParte::danada);
    if (!leidas_[i]) {
        // Bytes another part already used: no sound archive has them.
        if (comprimido > tamano_archivo_ - std::min(comprimidos_, tamano_archivo_)) return std::unexpected(FalloParte::danada);
        comprimidos_ += comprimido;
        leidas_[i] = true;
    }
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(indice), 0);
    if (f == nullptr) return std::unexpected(FalloParte::danada);
    return std::pair{f, std::min(limite, kRazonMaxima * std::max<std::uint64_t>(comprimido, 1))};
}

void ArchivoZip::reservar_declarado(std::string_view nombre, std::uint64_t tope, std::uint64_t holgura, std::string& bufer) const {
    const std::string n(nombre);
    const zip_int64_t indice = zip_name_locate(zip_, n.c_str(), ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    if (indice < 0 || zip_stat_index(zip_, static_cast<zip_uint64_t>(indice), 0, &st) != 0) return;
    if ((st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_SIZE) == 0) return;
    // Within what its compressed bytes can give: a size that lies costs address space, never memory.
    // One piece more: the read that finds the end asks for room too.
    const std::uint64_t declarado = std::min(st.size, kRazonMaxima * std::max<std::uint64_t>(st.comp_size, 1));
    bufer.reserve(static_cast<std::size_t>(std::min(declarado + holgura, tope) + kTrozo));
}

LecturaParte<std::string_view> ArchivoZip::leer(std::string_view nombre, std::uint64_t limite) {
    const auto abierta = abrir_parte(nombre, limite);
    if (!abierta) return std::unexpected(abierta.error());
    const auto [f, tope] = *abierta;
    // Grown as bytes arrive, never sized from what the archive declares (room aside).
    std::string& datos = bufer_;
    datos.clear();
    reservar_declarado(nombre, tope, 0, datos);
    std::optional<FalloParte> fallo;
    while (datos.size() < tope) {
        if (detenido()) {
            fallo = FalloParte::detenida;
            break;
        }
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - datos.size()));
        zip_int64_t leidos = 0;
        const std::size_t antes = datos.size();
        datos.resize_and_overwrite(antes + pedir, [&](char* p, std::size_t) {
            leidos = zip_fread(f, p + antes, pedir);
            return antes + static_cast<std::size_t>(std::max<zip_int64_t>(leidos, 0));
        });
        if (leidos < 0) {
            fallo = FalloParte::danada;
            break;
        }
        if (leidos == 0) break;
    }
    zip_fclose(f);
    ultimo_gasto += datos.size();
    if (fallo) return std::unexpected(*fallo);
    return std::string_view(datos);
}

namespace {

// Why a read under way ended early: a stop seen first, else the reader's failure.
std::optional<FalloParte> fallo_de_lectura(zip_int64_t leidos, bool detenido) {
    if (detenido) return FalloParte::detenida;
    if (leidos < 0) return FalloParte::danada;
    return std::nullopt;
}

}  // namespace

std::string texto_fallo_parte(FalloParte fallo, std::string_view nombre) {
    switch (fallo) {
        case FalloParte::falta: return "el fichero no tiene " + utf8_reparado(nombre);
        case FalloParte::danada: return "el documento esta danado: " + utf8_reparado(nombre);
        case FalloParte::detenida: break;
    }
    return std::string(kExtraccionDetenida);
}

LecturaParte<void> ArchivoZip::leer_en_trozos(std::string_view nombre, std::uint64_t limite,
                                              const std::function<bool(std::string_view)>& tomar) {
    const auto abierta = abrir_parte(nombre, limite);
    if (!abierta) return std::unexpected(abierta.error());
    const auto [f, tope] = *abierta;
    bufer_.resize(kTrozo);
    std::uint64_t total = 0;
    std::optional<FalloParte> fallo;
    while (total < tope) {
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - total));
        const zip_int64_t leidos = zip_fread(f, bufer_.data(), pedir);
        if ((fallo = fallo_de_lectura(leidos, detenido()))) break;
        if (leidos == 0) break;
        total += static_cast<std::uint64_t>(leidos);
        if (!tomar(std::string_view(bufer_.data(), static_cast<std::size_t>(leidos)))) break;
    }
    zip_fclose(f);
    ultimo_gasto += total;
    if (fallo) return std::unexpected(*fallo);
    return {};
}

LecturaParte<std::string_view> ArchivoZip::leer_texto(std::string_view nombre, std::uint64_t limite) {
    // Repaired a piece at a time as it inflates, and never past the limit: a part of bytes that are
    // no UTF-8 (three bytes each once replaced) is never held beside its repair.
    // Replacements may add up to kHolgura beyond the part's own bytes: far more than a careless file
    // needs, and all that a hostile one gets.
    constexpr std::uint64_t kHolgura = LIMITE_ACUMULADO;
    texto_.clear();
    reservar_declarado(nombre, limite, kHolgura, texto_);
    const auto leida = leer_texto_en_trozos(nombre, limite, [&](std::string_view pieza) {
        const std::uint64_t tope = std::min(limite, crudos_ + kHolgura);
        texto_ += cortar_en_caracter(pieza, static_cast<std::size_t>(tope - std::min<std::uint64_t>(tope, texto_.size())));
        return texto_.size() < limite;
    });
    if (!leida) return std::unexpected(leida.error());
    return std::string_view(texto_);
}

LecturaParte<void> ArchivoZip::leer_texto_en_trozos(std::string_view nombre, std::uint64_t limite,
                                                    const std::function<bool(std::string_view)>& tomar) {
    const auto abierta = abrir_parte(nombre, limite);
    if (!abierta) return std::unexpected(abierta.error());
    const auto [f, tope] = *abierta;
    // A character cut by the end of a piece waits at the start of the buffer for the next one.
    bufer_.resize(kTrozo + 4);
    std::size_t guardados = 0;
    std::uint64_t total = 0;
    std::optional<FalloParte> fallo;
    bool seguir = true;
    for (;;) {
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - total));
        const zip_int64_t leidos = pedir == 0 ? 0 : zip_fread(f, bufer_.data() + guardados, pedir);
        if ((fallo = fallo_de_lectura(leidos, detenido()))) break;
        total += static_cast<std::uint64_t>(leidos);
        const bool fin = leidos == 0;
        const std::string_view datos(bufer_.data(), guardados + static_cast<std::size_t>(leidos));
        const std::size_t entero = fin ? datos.size() : fin_de_caracteres(datos);
        const std::string_view pieza = datos.substr(0, entero);
        if (seguir && !pieza.empty()) {
            crudos_ = total;
            seguir = es_utf8_valido(pieza) ? tomar(pieza) : tomar(reparado_ = utf8_reparado(pieza));
        }
        if (fin || !seguir) break;
        guardados = datos.size() - entero;
        std::memmove(bufer_.data(), bufer_.data() + entero, guardados);
    }
    zip_fclose(f);
    ultimo_gasto += total;
    if (fallo) return std::unexpected(*fallo);
    return {};
}

std::vector<std::string> ArchivoZip::partes_con_prefijo(std::string_view prefijo) const {
    std::vector<std::pair<ClaveNumerica, std::string>> partes;
    for (auto& n : nombres()) {
        if (n.starts_with(prefijo) && n.ends_with(".xml") && n.find("/_rels/") == std::string::npos) {
            partes.emplace_back(clave_numerica(n), std::move(n));
        }
    }
    std::stable_sort(partes.begin(), partes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // A repeated name finds the same entry each time: it is read once.
    partes.erase(std::unique(partes.begin(), partes.end(), [](const auto& a, const auto& b) { return a.second == b.second; }),
                 partes.end());
    std::vector<std::string> r;
    r.reserve(partes.size());
    for (auto& p : partes) r.push_back(std::move(p.second));
    return r;
}

}  // namespace quendra
