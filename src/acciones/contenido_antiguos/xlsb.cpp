// The binary workbook of the ZIP family: records with a type and a size written seven bits per
// byte, in xl/workbook.bin (the sheets in order and their relationship ids), xl/sharedStrings.bin
// and one part per sheet, found through xl/_rels/workbook.bin.rels. Every length is checked
// against the bytes left; a record that runs past its part ends the walk of that part and keeps
// what came before it. The workbook part and the relationships are read a piece at a time: only
// the sheets they list are kept, charged against the extraction's bound.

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
// A sheet record holds two short strings (Excel's names have at most 31 characters): a longer one
// than this is no sheet a program wrote, and is skipped rather than gathered.
constexpr std::size_t kMaximoRegistroHoja = 65536;
// A relationship tag longer than this is skipped rather than gathered.
constexpr std::size_t kMaximoEtiqueta = 65536;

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
// byte follows. The bytes it took; 0 when `p` ends first, -1 when it runs past `maximo` bytes.
int variable(std::string_view p, int maximo, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < maximo; ++i) {
        if (static_cast<std::size_t>(i) >= p.size()) return 0;
        const auto b = static_cast<std::uint8_t>(p[static_cast<std::size_t>(i)]);
        v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return i + 1;
    }
    return -1;
}

bool leer_variable(std::string_view& p, int maximo, std::uint32_t& v) {
    const int n = variable(p, maximo, v);
    if (n <= 0) return false;
    p.remove_prefix(static_cast<std::size_t>(n));
    return true;
}

// The records of a part given a piece at a time: the bodies of records of type `buscado` (of at most
// `maximo` bytes) are gathered and handed to `tomar`; every other body is skipped as it passes,
// never kept. A record cut by the part's end is never handed on, as in `recorrer`.
class RegistrosEnTrozos final {
public:
    RegistrosEnTrozos(std::uint32_t buscado, std::size_t maximo, std::function<bool(std::string_view)> tomar)
        : buscado_(buscado), maximo_(maximo), tomar_(std::move(tomar)) {}

    // False once the walk is over: damage, or `tomar` needs no more.
    bool anadir(std::string_view t) {
        while (!t.empty() && !terminado_) {
            if (saltar_ > 0) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(saltar_, t.size()));
                saltar_ -= k;
                t.remove_prefix(k);
            } else if (falta_ > 0) {
                const std::size_t k = std::min(falta_, t.size());
                cuerpo_.append(t.substr(0, k));
                falta_ -= k;
                t.remove_prefix(k);
                if (falta_ == 0) terminado_ = !tomar_(cuerpo_);
            } else {
                cabeza_ += t[0];
                t.remove_prefix(1);
                cabeza();
            }
        }
        return !terminado_;
    }

private:
    // A header complete in `cabeza_` starts its record's body.
    void cabeza() {
        std::uint32_t tipo = 0;
        std::uint32_t tamano = 0;
        const int a = variable(cabeza_, 2, tipo);
        const int b = a > 0 ? variable(std::string_view(cabeza_).substr(static_cast<std::size_t>(a)), 4, tamano) : a;
        if (a < 0 || b < 0) {
            terminado_ = true;  // as recorrer: a damaged header ends the walk
            return;
        }
        if (b == 0) return;  // the header goes on in the next bytes
        cabeza_.clear();
        if (tipo == buscado_ && tamano <= maximo_) {
            cuerpo_.clear();
            falta_ = tamano;
            if (tamano == 0) terminado_ = !tomar_(cuerpo_);
        } else {
            saltar_ = tamano;
        }
    }

    std::uint32_t buscado_;
    std::size_t maximo_;
    std::function<bool(std::string_view)> tomar_;
    std::string cabeza_;
    std::string cuerpo_;
    std::size_t falta_ = 0;
    std::uint64_t saltar_ = 0;
    bool terminado_ = false;
};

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

// The relationships of the workbook part, its text given a piece at a time. Only the ids in
// `buscadas` (those the listed sheets name) are kept, so a part of millions of them keeps no more
// than the sheets do; a tag is kept only while it is read.
class LectorRelaciones final {
public:
    explicit LectorRelaciones(const std::set<std::string, std::less<>>& buscadas) : buscadas_(buscadas) {}

    bool anadir(std::string_view trozo) {
        pendiente_.append(trozo);
        procesar(false);
        return true;
    }
    Relaciones terminar() && {
        procesar(true);
        return std::move(r_);
    }

private:
    void procesar(bool final) {
        constexpr std::string_view kEtiqueta = "<Relationship";
        const std::string_view xml = pendiente_;
        std::size_t p = 0;
        for (;;) {
            const std::size_t abre = xml.find(kEtiqueta, p);
            if (abre == std::string_view::npos) {
                // The last bytes may be the start of the next opener.
                p = std::max(p, xml.size() - std::min(xml.size(), kEtiqueta.size() - 1));
                break;
            }
            const std::size_t tras = abre + kEtiqueta.size();
            if (tras == xml.size() && !final) {
                p = abre;
                break;
            }
            if (tras < xml.size() && !es_espacio(xml[tras]) && xml[tras] != '/' && xml[tras] != '>') {
                p = tras;  // "<Relationships" and the like
                continue;
            }
            const std::size_t fin = xml.find('>', tras);
            if (fin == std::string_view::npos) {
                // A tag longer than any relationship is dropped; one still coming waits.
                p = final || xml.size() - abre > kMaximoEtiqueta ? xml.size() : abre;
                break;
            }
            etiqueta(xml.substr(abre + 1, fin - abre - 1));
            p = fin + 1;
        }
        pendiente_.erase(0, p);
    }
    void etiqueta(std::string_view tag) {
        auto id = atributo(tag, "Id");
        auto destino = atributo(tag, "Target");
        if (!id || !destino || atributo(tag, "TargetMode") == "External") return;
        const auto tipo = atributo(tag, "Type");
        if (!r_.cadenas && tipo && tipo->ends_with("/sharedStrings")) r_.cadenas = nombre_parte(*destino);
        if (buscadas_.contains(*id)) r_.partes.emplace(std::move(*id), nombre_parte(*destino));
    }

    const std::set<std::string, std::less<>>& buscadas_;
    Relaciones r_;
    std::string pendiente_;
};

// A part's bytes by name, or why there are none; valid until the next call.
using LectorPartes = std::function<LecturaParte<std::string_view>(std::string_view nombre)>;
// A part's bytes (raw, or as valid UTF-8 text) by name a piece at a time, to `tomar` until it
// answers false; or why the part could not be read.
using RecorrerParte =
    std::function<LecturaParte<void>(std::string_view nombre, const std::function<bool(std::string_view)>& tomar)>;

struct FuentePartes {
    LectorPartes leer;
    RecorrerParte recorrer;
    RecorrerParte recorrer_texto;
};

// What reading a sheet needs once the workbook is open.
struct LibroXlsb {
    LectorPartes leer;
    CadenasCompartidas cadenas;
    std::vector<std::optional<std::string>> partes;  // per sheet; none when its relationship is missing
};

std::expected<LibroAbierto, std::string> abrir_partes(FuentePartes fuente) {
    auto estado = std::make_shared<LibroXlsb>(LibroXlsb{std::move(fuente.leer), {}, {}});
    struct HojaDeclarada {
        std::string nombre;
        std::string relacion;
    };
    // What listing a sheet keeps (its record here, its part's name and its name in the workbook's
    // list) is charged against the extraction's bound (LIMITE_ACUMULADO): the records are 19
    // bytes and compress well, so a small file could declare tens of millions. The sheets past the
    // bound are not listed, and the text is that of those listed.
    std::vector<HojaDeclarada> declaradas;
    std::set<std::string, std::less<>> relaciones_buscadas;
    std::size_t memoria = 0;
    {
        RegistrosEnTrozos registros(kHoja, kMaximoRegistroHoja, [&](std::string_view datos) {
            Campos c{datos};
            HojaDeclarada h;
            if (c.saltar(8) && c.cadena(h.relacion, true) && c.cadena(h.nombre)) {
                memoria += sizeof(HojaDeclarada) + sizeof(std::optional<std::string>) + 2 * memoria_nombre(h.nombre) +
                           3 * memoria_nombre(h.relacion);
                relaciones_buscadas.insert(h.relacion);
                declaradas.push_back(std::move(h));
            }
            return memoria <= LIMITE_ACUMULADO;
        });
        if (const auto leido = fuente.recorrer(kLibro, [&](std::string_view t) { return registros.anadir(t); }); !leido) {
            return std::unexpected(texto_fallo_parte(leido.error(), kLibro));
        }
    }
    Relaciones relaciones;
    {
        LectorRelaciones lector(relaciones_buscadas);
        const auto leidas = fuente.recorrer_texto(kRelaciones, [&](std::string_view t) { return lector.anadir(t); });
        // Without its relationships a workbook names no sheet's part; with them unreadable, its
        // sheets would be dropped as if they had none.
        if (auto fallo = fallo_sin_parte(leidas, kRelaciones)) return std::unexpected(std::move(*fallo));
        if (leidas) relaciones = std::move(lector).terminar();
    }
    const std::string cadenas = relaciones.cadenas.value_or(std::string(kCadenas));
    const auto parte = estado->leer(cadenas);
    // Every text cell would be empty: no workbook's text.
    if (auto fallo = fallo_sin_parte(parte, cadenas)) return std::unexpected(std::move(*fallo));
    if (parte) estado->cadenas = leer_cadenas_compartidas(*parte);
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
    r.recorrer_hoja = [estado](std::size_t indice, const ReceptorCeldas& receptor) -> std::expected<void, FalloHoja> {
        if (indice >= estado->partes.size()) return std::unexpected(FalloHoja{"no existe la hoja"});
        const auto& nombre = estado->partes[indice];
        if (!nombre) return std::unexpected(FalloHoja{"la hoja no nombra una parte propia"});
        const auto parte = estado->leer(*nombre);
        if (!parte) return std::unexpected(FalloHoja{texto_fallo_parte(parte.error(), *nombre), parte.error() != FalloParte::falta});
        leer_celdas(*parte, estado->cadenas, receptor);
        return {};
    };
    return r;
}

}  // namespace

std::expected<LibroAbierto, std::string> abrir_xlsb(const std::string& ruta, std::stop_token parada) {
    auto zip = ArchivoZip::abrir(ruta, "", std::move(parada));
    if (!zip) return std::unexpected(std::move(zip.error()));
    auto archivo = std::make_shared<ArchivoZip>(std::move(*zip));
    FuentePartes f;
    f.leer = [archivo](std::string_view nombre) { return archivo->leer(nombre, LIMITE_PARTE); };
    f.recorrer = [archivo](std::string_view nombre, const std::function<bool(std::string_view)>& tomar) {
        return archivo->leer_en_trozos(nombre, LIMITE_PARTE, tomar);
    };
    f.recorrer_texto = [archivo](std::string_view nombre, const std::function<bool(std::string_view)>& tomar) {
        return archivo->leer_texto_en_trozos(nombre, LIMITE_PARTE, tomar);
    };
    return abrir_partes(std::move(f));
}

std::expected<LibroAbierto, std::string> abrir_xlsb_de_partes(std::map<std::string, std::string, std::less<>> partes) {
    auto todas = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(partes));
    FuentePartes f;
    f.leer = [todas](std::string_view nombre) -> LecturaParte<std::string_view> {
        const auto p = todas->find(nombre);
        if (p == todas->end()) return std::unexpected(FalloParte::falta);
        return std::string_view(p->second);
    };
    f.recorrer = [leer = f.leer](std::string_view nombre, const std::function<bool(std::string_view)>& tomar) -> LecturaParte<void> {
        const auto parte = leer(nombre);
        if (!parte) return std::unexpected(parte.error());
        tomar(*parte);
        return {};
    };
    f.recorrer_texto = [leer = f.leer](std::string_view nombre, const std::function<bool(std::string_view)>& tomar) -> LecturaParte<void> {
        const auto parte = leer(nombre);
        if (!parte) return std::unexpected(parte.error());
        tomar(es_utf8_valido(*parte) ? std::string(*parte) : utf8_reparado(*parte));
        return {};
    };
    return abrir_partes(std::move(f));
}

}  // namespace quendra
