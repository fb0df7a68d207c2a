// The binary workbook of the ZIP family: records with a type and a size written seven bits per
// byte, in xl/workbook.bin (the sheets in order and their relationship ids), xl/sharedStrings.bin
// and one part per sheet, found through xl/_rels/workbook.bin.rels. Every length is checked
// against the bytes left; a record that runs past its part ends the walk of that part and keeps
// what came before it.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "acciones/contenido/archivo_zip.h"
#include "acciones/contenido/cadenas_compartidas.h"
#include "acciones/contenido/lectores.h"
#include "acciones/contenido/marcado.h"
#include "acciones/contenido_antiguos/binario.h"
#include "acciones/contenido_antiguos/hoja_calculo.h"
#include "util/texto.h"

namespace quendra {

namespace {

constexpr std::string_view kLibro = "xl/workbook.bin";
constexpr std::string_view kRelaciones = "xl/_rels/workbook.bin.rels";
constexpr std::string_view kCadenas = "xl/sharedStrings.bin";

// Record types.
constexpr std::uint32_t kFila = 0;
constexpr std::uint32_t kCeldaVacia = 1;
constexpr std::uint32_t kCeldaRk = 2;
constexpr std::uint32_t kCeldaError = 3;
constexpr std::uint32_t kCeldaBooleano = 4;
constexpr std::uint32_t kCeldaReal = 5;
constexpr std::uint32_t kCeldaCadena = 6;
constexpr std::uint32_t kCeldaIndice = 7;
constexpr std::uint32_t kFormulaCadena = 8;
constexpr std::uint32_t kFormulaNumero = 9;
constexpr std::uint32_t kFormulaBooleano = 10;
constexpr std::uint32_t kFormulaError = 11;
constexpr std::uint32_t kCadenaCompartida = 19;
constexpr std::uint32_t kCeldaCadenaRica = 62;
constexpr std::uint32_t kHoja = 156;
constexpr std::uint32_t kInicioCadenas = 159;

// The smallest shared-string record: two header bytes, the flags and an empty string's length.
constexpr std::uint64_t kMinimoCadena = 7;

// Fields of one record, read from the front; every read fails instead of passing the end.
struct Campos {
    std::string_view d;

    bool saltar(std::uint64_t n) {
        if (n > d.size()) return false;
        d.remove_prefix(static_cast<std::size_t>(n));
        return true;
    }
    bool u8(std::uint8_t& v) {
        if (d.empty()) return false;
        v = static_cast<std::uint8_t>(d[0]);
        d.remove_prefix(1);
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (d.size() < 4) return false;
        v = le_u32(d, 0);
        d.remove_prefix(4);
        return true;
    }
    bool real(double& v) {
        if (d.size() < 8) return false;
        v = std::bit_cast<double>(std::uint64_t{le_u32(d, 0)} | std::uint64_t{le_u32(d, 4)} << 32);
        d.remove_prefix(8);
        return true;
    }
    // A length in characters and that many UTF-16 units; with `nula`, the length 0xFFFFFFFF is
    // an absent string (given as empty).
    bool cadena(std::string& v, bool nula = false) {
        std::uint32_t n = 0;
        if (!u32(n)) return false;
        if (nula && n == 0xFFFFFFFFu) {
            v.clear();
            return true;
        }
        const std::uint64_t bytes = std::uint64_t{n} * 2;
        if (bytes > d.size()) return false;
        // Characters past the text's limit can never show: they are skipped, not decoded (a string
        // of a hundred million would take its size again, and each cell naming it as much).
        const std::uint64_t leidos = std::min<std::uint64_t>(bytes, 2 * (std::uint64_t{LIMITE_TEXTO} + 1));
        v = desde_utf16(d.substr(0, static_cast<std::size_t>(leidos)), true);
        d.remove_prefix(static_cast<std::size_t>(bytes));
        return true;
    }
    // A string that may carry formatting runs and phonetic text after it: only the text is read.
    bool cadena_rica(std::string& v) {
        std::uint8_t banderas = 0;
        return u8(banderas) && cadena(v);
    }
};

// A number of at most `maximo` bytes, seven bits each, low bits first; the high bit says another
// byte follows.
bool leer_variable(std::string_view& p, int maximo, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < maximo; ++i) {
        if (p.empty()) return false;
        const auto b = static_cast<std::uint8_t>(p[0]);
        p.remove_prefix(1);
        v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// Calls `f(tipo, datos)` for each record of the part in order until `f` answers false or the
// next record's header or body would run past the end.
template <typename F>
void recorrer(std::string_view parte, F&& f) {
    while (!parte.empty()) {
        std::uint32_t tipo = 0;
        std::uint32_t tamano = 0;
        if (!leer_variable(parte, 2, tipo) || !leer_variable(parte, 4, tamano)) return;
        if (tamano > parte.size()) return;
        if (!f(tipo, parte.substr(0, tamano))) return;
        parte.remove_prefix(tamano);
    }
}

// The value of a cell record after its column and style, or none for a blank cell, an unknown
// error code or a record too short for its fields.
std::optional<Celda> valor_celda(std::uint32_t tipo, Campos& c, const CadenasCompartidas& cadenas) {
    switch (tipo) {
        case kCeldaRk: {
            std::uint32_t v = 0;
            if (!c.u32(v)) return std::nullopt;
            return celda_de_rk(v);
        }
        case kCeldaReal:
        case kFormulaNumero: {
            double v = 0;
            if (!c.real(v)) return std::nullopt;
            return Celda(v);
        }
        case kCeldaBooleano:
        case kFormulaBooleano: {
            std::uint8_t v = 0;
            if (!c.u8(v)) return std::nullopt;
            return Celda(v != 0);
        }
        case kCeldaError:
        case kFormulaError: {
            std::uint8_t v = 0;
            if (!c.u8(v)) return std::nullopt;
            auto e = celda_de_error(v);
            if (!e) return std::nullopt;
            return Celda(std::move(*e));
        }
        case kCeldaCadena:
        case kFormulaCadena:
        case kCeldaCadenaRica: {
            std::string v;
            if (!(tipo == kCeldaCadenaRica ? c.cadena_rica(v) : c.cadena(v))) return std::nullopt;
            return Celda(std::move(v));
        }
        case kCeldaIndice: {
            std::uint32_t i = 0;
            if (!c.u32(i) || i >= cadenas.size()) return std::nullopt;
            return Celda(std::string(cadenas[i]));
        }
        default: return std::nullopt;
    }
}

void leer_celdas(std::string_view parte, const CadenasCompartidas& cadenas, const ReceptorCeldas& receptor) {
    std::uint32_t fila = 0;  // cells before any row header go to the first row
    recorrer(parte, [&](std::uint32_t tipo, std::string_view datos) {
        Campos c{datos};
        if (tipo == kFila) {
            if (std::uint32_t numero = 0; c.u32(numero)) fila = numero;
            return true;
        }
        if (tipo > kFormulaError && tipo != kCeldaCadenaRica) return true;
        std::uint32_t columna = 0;
        if (tipo == kCeldaVacia || !c.u32(columna) || !c.saltar(4)) return true;
        auto valor = valor_celda(tipo, c, cadenas);
        return !valor || receptor(fila, columna, std::move(*valor));
    });
}

CadenasCompartidas leer_cadenas_compartidas(std::string_view parte) {
    CadenasCompartidas r;
    std::string item;
    recorrer(parte, [&](std::uint32_t tipo, std::string_view datos) {
        Campos c{datos};
        if (tipo == kInicioCadenas) {
            std::uint32_t total = 0;
            std::uint32_t unicas = 0;
            if (c.u32(total) && c.u32(unicas)) {
                r.reservar(std::min<std::uint64_t>(unicas, parte.size() / kMinimoCadena), parte.size());
            }
        } else if (tipo == kCadenaCompartida) {
            // A damaged item still takes its place, so the items after it keep their indices.
            if (!c.cadena_rica(item)) item.clear();
            r.anadir(item);
        }
        return !r.llena;
    });
    return r;
}

bool es_espacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of the attribute `nombre` in a tag's text, entities decoded.
std::optional<std::string> atributo(std::string_view tag, std::string_view nombre) {
    const auto saltar_espacios = [&](std::size_t q) {
        while (q < tag.size() && es_espacio(tag[q])) ++q;
        return q;
    };
    for (std::size_t p = tag.find(nombre); p != std::string_view::npos; p = tag.find(nombre, p + 1)) {
        if (p == 0 || !es_espacio(tag[p - 1])) continue;
        std::size_t q = saltar_espacios(p + nombre.size());
        if (q >= tag.size() || tag[q] != '=') continue;
        q = saltar_espacios(q + 1);
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
        const std::size_t fin = tag.find(tag[q], q + 1);
        if (fin == std::string_view::npos) return std::nullopt;
        return decodificar_entidades(tag.substr(q + 1, fin - q - 1));
    }
    return std::nullopt;
}

// A relationship's target as a part name: absolute from the archive's root, else relative to
// the folder "xl/"; "." and ".." steps are resolved and never climb above the root.
std::string nombre_parte(std::string_view destino) {
    std::vector<std::string_view> pasos;
    std::string base = destino.starts_with('/') ? std::string(destino.substr(1)) : "xl/" + std::string(destino);
    std::string_view resto(base);
    while (!resto.empty()) {
        const std::size_t barra = resto.find('/');
        const std::string_view paso = resto.substr(0, barra);
        resto = barra == std::string_view::npos ? std::string_view{} : resto.substr(barra + 1);
        if (paso == "..") {
            if (!pasos.empty()) pasos.pop_back();
        } else if (!paso.empty() && paso != ".") {
            pasos.push_back(paso);
        }
    }
    std::string r;
    for (const auto& paso : pasos) {
        if (!r.empty()) r += '/';
        r += paso;
    }
    return r;
}

struct Relaciones {
    std::map<std::string, std::string, std::less<>> partes;  // id to part name
    std::optional<std::string> cadenas;                       // the shared strings' part
};

Relaciones leer_relaciones(std::string_view xml) {
    Relaciones r;
    constexpr std::string_view kEtiqueta = "<Relationship";
    std::size_t p = 0;
    while ((p = xml.find(kEtiqueta, p)) != std::string_view::npos) {
        const std::size_t tras = p + kEtiqueta.size();
        if (tras < xml.size() && !es_espacio(xml[tras]) && xml[tras] != '/' && xml[tras] != '>') {
            p = tras;  // "<Relationships" and the like
            continue;
        }
        const std::size_t fin = xml.find('>', tras);
        if (fin == std::string_view::npos) break;
        const std::string_view tag = xml.substr(p + 1, fin - p - 1);
        p = fin + 1;
        auto id = atributo(tag, "Id");
        auto destino = atributo(tag, "Target");
        if (!id || !destino || atributo(tag, "TargetMode") == "External") continue;
        std::string parte = nombre_parte(*destino);
        const auto tipo = atributo(tag, "Type");
        if (!r.cadenas && tipo && tipo->ends_with("/sharedStrings")) r.cadenas = parte;
        r.partes.emplace(std::move(*id), std::move(parte));
    }
    return r;
}

// A part's bytes by name, or none when it is missing or unreadable; valid until the next call.
using LectorPartes = std::function<std::optional<std::string_view>(std::string_view nombre)>;

// What reading a sheet needs once the workbook is open.
struct LibroXlsb {
    LectorPartes leer;
    CadenasCompartidas cadenas;
    std::vector<std::optional<std::string>> partes;  // per sheet; none when its relationship is missing
};

std::expected<LibroAbierto, std::string> abrir_partes(LectorPartes leer) {
    auto estado = std::make_shared<LibroXlsb>(LibroXlsb{std::move(leer), {}, {}});
    struct HojaDeclarada {
        std::string nombre;
        std::string relacion;
    };
    std::vector<HojaDeclarada> declaradas;
    {
        const auto libro = estado->leer(kLibro);
        if (!libro) return std::unexpected("el fichero no tiene " + std::string(kLibro));
        recorrer(*libro, [&](std::uint32_t tipo, std::string_view datos) {
            if (tipo != kHoja) return true;
            Campos c{datos};
            HojaDeclarada h;
            if (c.saltar(8) && c.cadena(h.relacion, true) && c.cadena(h.nombre)) declaradas.push_back(std::move(h));
            return true;
        });
    }
    Relaciones relaciones;
    if (const auto xml = estado->leer(kRelaciones)) {
        relaciones = leer_relaciones(es_utf8_valido(*xml) ? std::string(*xml) : utf8_reparado(*xml));
    }
    if (const auto parte = estado->leer(relaciones.cadenas.value_or(std::string(kCadenas)))) {
        estado->cadenas = leer_cadenas_compartidas(*parte);
    }
    // A part belongs to the first sheet that names it: a damaged workbook whose sheets share one
    // part gives its cells once, and keeps one copy of each part name.
    std::set<std::string, std::less<>> usadas;
    LibroAbierto r;
    for (auto& h : declaradas) {
        const auto p = relaciones.partes.find(h.relacion);
        const bool propia = p != relaciones.partes.end() && usadas.insert(p->second).second;
        estado->partes.push_back(propia ? std::optional(p->second) : std::nullopt);
        r.hojas.push_back(std::move(h.nombre));
    }
    r.recorrer_hoja = [estado](std::size_t indice, const ReceptorCeldas& receptor) -> std::expected<void, std::string> {
        if (indice >= estado->partes.size()) return std::unexpected(std::string("no existe la hoja"));
        const auto& nombre = estado->partes[indice];
        if (!nombre) return std::unexpected(std::string("la hoja no nombra una parte propia"));
        const auto parte = estado->leer(*nombre);
        if (!parte) return std::unexpected("el fichero no tiene " + *nombre);
        leer_celdas(*parte, estado->cadenas, receptor);
        return {};
    };
    return r;
}

}  // namespace

std::expected<LibroAbierto, std::string> abrir_xlsb(const std::string& ruta) {
    auto zip = ArchivoZip::abrir(ruta, "");
    if (!zip) return std::unexpected(std::move(zip.error()));
    auto archivo = std::make_shared<ArchivoZip>(std::move(*zip));
    return abrir_partes([archivo](std::string_view nombre) { return archivo->leer(nombre, LIMITE_PARTE); });
}

std::expected<LibroAbierto, std::string> abrir_xlsb_de_partes(std::map<std::string, std::string, std::less<>> partes) {
    auto todas = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(partes));
    return abrir_partes([todas](std::string_view nombre) -> std::optional<std::string_view> {
        const auto p = todas->find(nombre);
        if (p == todas->end()) return std::nullopt;
        return std::string_view(p->second);
    });
}

}  // namespace quendra
