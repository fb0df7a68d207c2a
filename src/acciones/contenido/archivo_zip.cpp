#include "acciones/contenido/archivo_zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include "acciones/contenido/lectores.h"
#include "util/texto.h"

namespace quendra {

namespace {
thread_local std::uint64_t ultimo_gasto = 0;
}

std::uint64_t bytes_descomprimidos_ultima_lectura() { return ultimo_gasto; }

std::expected<ArchivoZip, std::string> ArchivoZip::abrir(const std::string& ruta, std::string_view prefijo,
                                                        std::uint64_t presupuesto) {
    ultimo_gasto = 0;
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    int codigo = 0;
    zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &codigo);
    if (z == nullptr) {
        ::close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, codigo);
        std::string texto = std::string(prefijo) + zip_error_strerror(&e);
        zip_error_fini(&e);
        return std::unexpected(std::move(texto));
    }
    return ArchivoZip(z, presupuesto);
}

ArchivoZip::~ArchivoZip() {
    if (zip_) zip_discard(zip_);
}

ArchivoZip::ArchivoZip(ArchivoZip&& otro) noexcept
    : zip_(otro.zip_),
      presupuesto_(otro.presupuesto_),
      gastado_(otro.gastado_),
      bufer_(std::move(otro.bufer_)),
      reparado_(std::move(otro.reparado_)) {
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

std::optional<std::string_view> ArchivoZip::leer(std::string_view nombre, std::uint64_t limite) {
    const std::string n(nombre);
    const zip_int64_t indice = zip_name_locate(zip_, n.c_str(), ZIP_FL_ENC_RAW);
    if (indice < 0) return std::nullopt;
    zip_file_t* f = zip_fopen_index(zip_, static_cast<zip_uint64_t>(indice), 0);
    if (f == nullptr) return std::nullopt;
    // Grown as bytes arrive, never sized from what the archive declares.
    std::string& datos = bufer_;
    datos.clear();
    constexpr std::size_t kTrozo = 1 << 20;
    const std::uint64_t resto_presupuesto = presupuesto_ > gastado_ ? presupuesto_ - gastado_ : 0;
    const std::uint64_t tope = std::min(limite, resto_presupuesto);
    bool bien = true;
    while (datos.size() < tope) {
        const std::size_t pedir = static_cast<std::size_t>(std::min<std::uint64_t>(kTrozo, tope - datos.size()));
        zip_int64_t leidos = 0;
        const std::size_t antes = datos.size();
        datos.resize_and_overwrite(antes + pedir, [&](char* p, std::size_t) {
            leidos = zip_fread(f, p + antes, pedir);
            return antes + static_cast<std::size_t>(std::max<zip_int64_t>(leidos, 0));
        });
        if (leidos < 0) {
            bien = false;
            break;
        }
        if (leidos == 0) break;
    }
    zip_fclose(f);
    gastado_ += datos.size();
    ultimo_gasto = gastado_;
    if (!bien) return std::nullopt;
    return std::string_view(datos);
}

std::optional<std::string_view> ArchivoZip::leer_texto(std::string_view nombre, std::uint64_t limite) {
    auto datos = leer(nombre, limite);
    if (!datos || es_utf8_valido(*datos)) return datos;
    reparado_ = utf8_reparado(*datos);
    return std::string_view(reparado_);
}

std::vector<std::string> ArchivoZip::partes_con_prefijo(std::string_view prefijo) const {
    std::vector<std::pair<ClaveNumerica, std::string>> partes;
    for (auto& n : nombres()) {
        if (n.starts_with(prefijo) && n.ends_with(".xml") && n.find("/_rels/") == std::string::npos) {
            partes.emplace_back(clave_numerica(n), std::move(n));
        }
    }
    std::stable_sort(partes.begin(), partes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> r;
    r.reserve(partes.size());
    for (auto& p : partes) r.push_back(std::move(p.second));
    return r;
}

}  // namespace quendra
