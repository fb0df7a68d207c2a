/*
 * Implements three things that ejecutar ties together: the registry that maps keys to handlers,
 * the bounded parsing and typed reading of a call's JSON arguments, and the table of per-page
 * handles with its memory budget. ejecutar finds the handler, parses the text with
 * LectorArgumentos, which stops at the first bound passed, and wraps the responder so only the
 * first answer reaches the page. Each page's budget lives in a shared CuentaPagina that every
 * Cargo charged to it also holds, so charges can end after the page's entry is gone. Waits sit in
 * esperas_ until their handler ends them, terminar() ends them all, or pagina_terminada() ends the
 * page's ones before its cleanups, handles and chosen paths go.
 */
#include "shell/operaciones.h"

#include "shell/puente.h"

#include <atomic>
#include <cmath>
#include <exception>

namespace quendra::shell {

// Text already written as JSON goes out as it is; a json value is serialized with dump().
std::string texto_json(const ValorOperacion& valor) {
    if (const auto* escrito = std::get_if<JsonEscrito>(&valor)) return escrito->texto;
    return std::get<nlohmann::json>(valor).dump();
}

// --- handles -----------------------------------------------------------------------------------------

struct CuentaPagina {
    // Sum of the bytes of every live Cargo sharing this account. It is atomic because a charge may
    // end on a thread other than the main one.
    std::atomic<std::size_t> usados{0};
};

namespace {

// "3 KiB", "95 MiB": rounded up, so that nothing that does not fit reads as "0".
std::string medida(std::size_t bytes) {
    // Examples: 0 gives "0 KiB", 1 gives "1 KiB", 1048575 gives "1024 KiB", and 1.5 MiB gives "2
    // MiB".
    if (bytes < (std::size_t{1} << 20)) return std::to_string((bytes + 1023) >> 10) + " KiB";
    return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20) + " MiB";
}

}  // namespace

// The source is left with no account and zero bytes, so its destructor gives nothing back.
Cargo::Cargo(Cargo&& otro) noexcept
    : cuenta_(std::move(otro.cuenta_)), bytes_(std::exchange(otro.bytes_, 0)) {}

Cargo& Cargo::operator=(Cargo&& otro) noexcept {
    if (this != &otro) {
        // Moving the old state into a local lets its destructor return this object's previous
        // charge before the other's is taken over.
        Cargo viejo(std::move(*this));
        cuenta_ = std::move(otro.cuenta_);
        bytes_ = std::exchange(otro.bytes_, 0);
    }
    return *this;
}

Cargo::~Cargo() {
    // A default Cargo has no account and returns nothing.
    if (cuenta_) cuenta_->usados.fetch_sub(bytes_);
}

// Without an account, only a charge of zero fits. The loop computes the new total from the value
// it last saw and retries when another thread changed it meanwhile, since compare_exchange_weak
// reloads `usados` on failure. Only growth is checked against the budget, so shrinking always
// succeeds. Example: usados 200 MiB, this charge 10 MiB, asking for 70 MiB gives 260 MiB, which is
// over 256, so it returns false. The subtraction cannot wrap because the total always includes
// this charge's own bytes.
bool Cargo::ajustar(std::size_t bytes) {
    if (!cuenta_) return bytes == 0;
    std::size_t usados = cuenta_->usados.load();
    std::size_t nuevos = 0;
    do {
        nuevos = usados - bytes_ + bytes;
        if (bytes > bytes_ && nuevos > kPresupuestoPagina) return false;
    } while (!cuenta_->usados.compare_exchange_weak(usados, nuevos));
    // Updated only after the exchange succeeds, so a refused request leaves both the charge and
    // the total as they were.
    bytes_ = bytes;
    return true;
}

std::expected<Cargo, std::string> TablaRecursos::cargar(const QObject* pagina, std::size_t bytes) {
    // operator[] inserts an empty pointer for a page not seen before; the next line gives it its
    // account.
    auto& cuenta = cuentas_[pagina];
    if (!cuenta) cuenta = std::make_shared<CuentaPagina>();
    Cargo c;
    c.cuenta_ = cuenta;
    if (!c.ajustar(bytes)) {
        // The used figure is read after the refusal, so it can differ by what other threads freed
        // in between.
        return std::unexpected("la pagina no tiene sitio para " + medida(bytes) + " mas: sus imagenes, menus e "
                               "iconos de bandeja ya ocupan " + medida(cuenta->usados.load()) + " de " +
                               medida(kPresupuestoPagina) + "; libere los que ya no use");
    }
    return c;
}

// Zero for a page never charged, or whose account liberar_pagina dropped.
std::size_t TablaRecursos::cargados(const QObject* pagina) const {
    auto it = cuentas_.find(pagina);
    return it == cuentas_.end() ? 0 : it->second->usados.load();
}

// Once liberar_pagina drops a page's account, its next charge makes a fresh one, so older charges
// still point at the old account and compare unequal. False, too, when the page has no account
// now.
bool TablaRecursos::vigente(const QObject* pagina, const Cargo& cargo) const {
    auto it = cuentas_.find(pagina);
    return it != cuentas_.end() && it->second == cargo.cuenta_;
}

// A linear count over all of the page's handles.
std::size_t TablaRecursos::cuantos_de(const QObject* pagina, std::type_index tipo) const {
    auto p = recursos_.find(pagina);
    if (p == recursos_.end()) return 0;
    std::size_t n = 0;
    for (const auto& [id, r] : p->second) n += r.tipo == tipo ? 1 : 0;
    return n;
}

// Null for an unknown page or id. An id made by another page is not under this page, so it is not
// found either.
const TablaRecursos::Recurso* TablaRecursos::recurso(const QObject* pagina, IdRecurso id) const {
    auto p = recursos_.find(pagina);
    if (p == recursos_.end()) return nullptr;
    auto r = p->second.find(id);
    return r == p->second.end() ? nullptr : &r->second;
}

bool TablaRecursos::liberar(const QObject* pagina, IdRecurso id) {
    auto p = recursos_.find(pagina);
    if (p == recursos_.end()) return false;
    auto r = p->second.find(id);
    if (r == p->second.end()) return false;
    // Taken out before it goes: a destructor that looks at the table sees it gone.
    auto objeto = std::move(r->second.objeto);
    // Dropping the page's map once it is empty keeps recursos_ from holding a key for every page
    // that ever made a handle.
    p->second.erase(r);
    if (p->second.empty()) recursos_.erase(p);
    // Only this table's reference goes here; a shared_ptr that buscar handed out keeps the object
    // alive until it goes too.
    objeto.reset();
    return true;
}

void TablaRecursos::liberar_pagina(const QObject* pagina) {
    // What still holds a charge of the page's (a menu shown elsewhere) keeps its own account alive.
    cuentas_.erase(pagina);
    auto p = recursos_.find(pagina);
    if (p == recursos_.end()) return;
    // Moved out of the table before anything is destroyed, so a destructor that looks at the table
    // finds the page gone.
    auto de_la_pagina = std::move(p->second);
    recursos_.erase(p);
    // Newest first, so that what was made from older handles goes before them.
    while (!de_la_pagina.empty()) de_la_pagina.erase(std::prev(de_la_pagina.end()));
}

// Counts handles of every kind together.
std::size_t TablaRecursos::cuantos(const QObject* pagina) const {
    auto p = recursos_.find(pagina);
    return p == recursos_.end() ? 0 : p->second.size();
}

// Needs `registro` set; the table is the registry's own.
TablaRecursos& ContextoOperacion::recursos() const { return registro->recursos(); }

// --- registry ----------------------------------------------------------------------------------------

RegistroOperaciones::RegistroOperaciones(QObject* padre) : QObject(padre) { hilos_.setMaxThreadCount(2); }

// Waits end first, so their answers go out while everything else still exists. Per the header, the
// thread pool is the last member, so its running work is awaited after this body.
RegistroOperaciones::~RegistroOperaciones() {
    terminar();
    limpiezas_.clear();
}

void RegistroOperaciones::registrar(std::string clave, ManejadorOperacion manejador) {
    // Registering a key again replaces its handler.
    manejadores_.insert_or_assign(std::move(clave), std::move(manejador));
}

void RegistroOperaciones::registrar_inmediata(std::string clave, ManejadorInmediato manejador) {
    // The immediate handler's result is passed straight to the responder, so it answers once, at
    // once.
    registrar(std::move(clave), [m = std::move(manejador)](const ContextoOperacion& c, const nlohmann::json& a,
                                                           RespuestaOperacion r) { r(m(c, a)); });
}

// The transparent comparator lets a string_view key be looked up without building a string.
bool RegistroOperaciones::tiene(std::string_view clave) const { return manejadores_.contains(clave); }

bool RegistroOperaciones::ejecutar(const ContextoOperacion& contexto, std::string_view clave,
                                   std::string_view argumentos_json, RespuestaOperacion responder) {
    auto it = manejadores_.find(clave);
    if (it == manejadores_.end()) return false;
    // One answer only, whoever answers and however often.
    auto hecha = std::make_shared<bool>(false);
    // Every copy of `una` shares the flag, so a handler that keeps a copy and answers later, or
    // twice, is still answered only once.
    RespuestaOperacion una = [hecha, r = std::move(responder)](ResultadoOperacion resultado) {
        if (*hecha) return;
        *hecha = true;
        r(std::move(resultado));
    };
    // Parsed only once a handler exists, so an unknown key costs no parse.
    auto argumentos = leer_argumentos(argumentos_json);
    if (!argumentos) {
        una(std::unexpected("argumentos no validos para " + std::string(clave) + ": " + argumentos.error()));
        // True because the call was answered, even though only with the argument error.
        return true;
    }
    try {
        it->second(contexto, *argumentos, una);
    } catch (const std::exception& e) {
        // Only std::exception is caught. If the handler had already answered before throwing, this
        // second answer is dropped.
        una(std::unexpected(std::string(clave) + ": " + e.what()));
    }
    return true;
}

// A linear count of the page's open waits; with 4 open, the next is refused. esperar does not
// check this itself.
std::expected<void, std::string> RegistroOperaciones::admite_espera(const QObject* pagina) const {
    std::size_t abiertas = 0;
    for (const auto& [id, espera] : esperas_) abiertas += espera.first == pagina ? 1 : 0;
    if (abiertas >= kMaxEsperasPagina) {
        return std::unexpected("la pagina ya tiene " + std::to_string(abiertas) +
                               " dialogos o menus abiertos: cierre alguno antes de abrir otro");
    }
    return {};
}

// An id is handed out even after terminar(): the ending then runs at once and nothing is stored,
// so a later fin_espera on that id erases nothing.
IdEspera RegistroOperaciones::esperar(const QObject* pagina, std::function<void()> terminar_espera) {
    const IdEspera id = siguiente_espera_++;
    if (terminado_) {
        terminar_espera();
        return id;
    }
    esperas_.emplace(id, std::pair{pagina, std::move(terminar_espera)});
    return id;
}

// Erasing an unknown or already ended id does nothing.
void RegistroOperaciones::fin_espera(IdEspera id) { esperas_.erase(id); }

void RegistroOperaciones::terminar() {
    // `terminado_` stops new waits from being stored; `cerrado_` is what pool work on other
    // threads reads.
    terminado_ = true;
    cerrado_->store(true);
    // Each ending may answer and end its own wait: take them out first.
    while (!esperas_.empty()) {
        // The loop restarts from begin each round because an ending may erase other waits. Waits
        // made during an ending end at once instead of being stored, so the loop finishes.
        auto it = esperas_.begin();
        auto f = std::move(it->second.second);
        esperas_.erase(it);
        if (f) f();
    }
}

void RegistroOperaciones::pagina_terminada(const QObject* pagina) {
    // Nobody waits any more for what the page's dialogs and menus would answer: they close first,
    // before what they show goes, and give their places back.
    std::vector<std::function<void()>> fines;
    // Waits are collected before any ends, so an ending that touches esperas_ cannot break this
    // iteration.
    for (auto it = esperas_.begin(); it != esperas_.end();) {
        if (it->second.first != pagina) {
            ++it;
            continue;
        }
        fines.push_back(std::move(it->second.second));
        it = esperas_.erase(it);
    }
    for (auto& f : fines) {
        if (f) f();
    }
    // The cleanups run from a copy, so one that registers another cannot disturb the loop.
    for (const auto& limpieza : std::vector(limpiezas_)) limpieza(pagina);
    recursos_.liberar_pagina(pagina);
    // The page's chosen files are forgotten, so a later document does not inherit them.
    elegidas_.erase(pagina);
}

void RegistroOperaciones::ruta_elegida(const QObject* pagina, std::string ruta) {
    // A path chosen twice is kept once.
    elegidas_[pagina].insert(std::move(ruta));
}

// An exact text match: the same file written another way does not count.
bool RegistroOperaciones::es_elegida(const QObject* pagina, const std::string& ruta) const {
    auto it = elegidas_.find(pagina);
    return it != elegidas_.end() && it->second.contains(ruta);
}

// Cleanups run in the order they were registered, for every page that ends, and are only dropped
// by the destructor.
void RegistroOperaciones::al_terminar_pagina(std::function<void(const QObject*)> limpieza) {
    limpiezas_.push_back(std::move(limpieza));
}

// --- arguments ---------------------------------------------------------------------------------------

namespace {


// A callback's id as the page interface writes it, with room to spare.
constexpr std::size_t kMaxCanal = 128;

std::string falta(std::string_view nombre, std::string_view tipo) {
    return "argumento " + std::string(nombre) + " ausente o no valido: se espera " + std::string(tipo);
}

// Null when the member is absent; nlohmann's find also gives end() when `a` is not an object.
const nlohmann::json* miembro(const nlohmann::json& a, std::string_view nombre) {
    auto it = a.find(nombre);
    return it == a.end() ? nullptr : &*it;
}

}  // namespace

std::string texto_demasiados_oyentes() {
    return "la pagina ya escucha " + std::to_string(kMaxOyentesPagina) + " veces: deje de escuchar alguna antes";
}

std::string texto_argumentos_largos() { return "pasan de " + medida(kMaxTextoArgumentos); }

namespace {

// Builds the arguments' value from the parser's events, keeping count of what it holds: it stops
// the parse at the first bound passed. (The parser keeps its own stack, never the thread's; the
// bounds keep the value small and shallow enough for everything that copies, prints or walks it.)
class LectorArgumentos {
public:
    using json = nlohmann::json;

    // Each event returns false to stop the parse; every scalar costs 48 estimated bytes.
    bool null() { return poner(json(nullptr), 0); }
    bool boolean(bool v) { return poner(json(v), 0); }
    bool number_integer(json::number_integer_t v) { return poner(json(v), 0); }
    bool number_unsigned(json::number_unsigned_t v) { return poner(json(v), 0); }
    bool number_float(json::number_float_t v, const std::string&) { return poner(json(v), 0); }
    bool string(std::string& v) {
        const std::size_t bytes = v.size();
        // The text's length is taken before it is moved, and its own bound is checked before the
        // memory count.
        return texto_admitido(v) && poner(json(std::move(v)), bytes);
    }
    bool binary(json::binary_t&) { return fallo("se espera JSON"); }
    bool start_object(std::size_t) { return abrir(json::object()); }
    bool start_array(std::size_t) { return abrir(json::array()); }
    bool end_object() { return cerrar(); }
    bool end_array() { return cerrar(); }
    bool key(std::string& k) {
        // Each member costs 128 estimated bytes plus its key's length.
        if (!texto_admitido(k) || !contar(128 + k.size())) return false;
        clave_ = std::move(k);
        return true;
    }
    // A syntax error keeps any earlier bound's reason, since fallo only records the first.
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return fallo("se espera un objeto"); }

    json raiz;
    std::string error;

private:
    bool fallo(std::string razon) {
        // Only the first reason is kept, and the result is always false so it can close an `||`.
        if (error.empty()) error = std::move(razon);
        return false;
    }
    bool contar(std::size_t bytes) {
        // The total only grows: closing containers gives nothing back. Example: a member with a
        // 10-byte key and a 20-byte text costs 128+10+48+20 = 206.
        memoria_ += bytes;
        return memoria_ <= kMaxMemoriaArgumentos ||
               fallo("ocuparian mas de " + std::to_string(kMaxMemoriaArgumentos >> 20) + " MiB al leerlos");
    }
    bool texto_admitido(const std::string& t) {
        return t.size() <= kMaxTextoArgumento ||
               fallo("un texto pasa de " + std::to_string(kMaxTextoArgumento) + " bytes");
    }
    // Where a new value goes: the root, the open array's end, or the open object's pending key.
    json* poner_en(json v) {
        if (pila_.empty()) {
            raiz = std::move(v);
            return &raiz;
        }
        json& dentro = *pila_.back();
        if (dentro.is_array()) return &dentro.get_ref<json::array_t&>().emplace_back(std::move(v));
        // A key repeated in one object replaces the earlier value, although both were counted.
        json& miembro = dentro[clave_];
        miembro = std::move(v);
        return &miembro;
    }
    bool poner(json v, std::size_t bytes_texto) {
        // The memory is counted before the value is placed, so a refusal adds nothing to `raiz`.
        if (!contar(48 + bytes_texto)) return false;
        poner_en(std::move(v));
        return true;
    }
    bool abrir(json vacio) {
        // `pila_` holds one entry per open container, so the 257th nested level is refused before
        // it is counted or built.
        if (pila_.size() >= static_cast<std::size_t>(kMaxAnidamientoArgumentos)) {
            return fallo("anidados a mas de " + std::to_string(kMaxAnidamientoArgumentos) + " niveles");
        }
        if (!contar(48)) return false;
        // Only the innermost open container grows, so pointers to the others stay good.
        pila_.push_back(poner_en(std::move(vacio)));
        return true;
    }
    bool cerrar() {
        // The parser reports an end only for a container it started, so the stack is not empty
        // here.
        pila_.pop_back();
        return true;
    }

    // Pointers into `raiz`, from outermost to innermost open container.
    std::vector<json*> pila_;
    std::string clave_;
    std::size_t memoria_ = 0;
};

// Only checks a JSON text and how deep it nests; builds nothing.
struct ComprobadorJson {
    using json = nlohmann::json;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(json::binary_t&) { return false; }
    bool key(std::string&) { return true; }
    bool start_object(std::size_t) { return abrir(); }
    bool start_array(std::size_t) { return abrir(); }
    bool end_object() { return cerrar(); }
    bool end_array() { return cerrar(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    // Set by the container that passes the limit, so the caller can tell a nesting refusal from
    // any other failure.
    bool abrir() {
        demasiado_hondo = ++abiertos > kMaxAnidamientoArgumentos;
        return !demasiado_hondo;
    }
    bool cerrar() {
        --abiertos;
        return true;
    }

    int abiertos = 0;
    bool demasiado_hondo = false;
};

}  // namespace

// Only nesting is bounded here, not size: any failure other than depth reads as "not JSON".
std::expected<void, std::string> comprobar_json(std::string_view texto) {
    ComprobadorJson comprobador;
    if (nlohmann::json::sax_parse(texto, &comprobador)) return {};
    if (comprobador.demasiado_hondo) {
        return std::unexpected("pasa de " + std::to_string(kMaxAnidamientoArgumentos) + " niveles de anidamiento");
    }
    return std::unexpected(std::string("no es JSON"));
}

std::expected<nlohmann::json, std::string> leer_argumentos(std::string_view texto) {
    // The size is checked before any parsing. Examples: "" and "null" give {}, while "[]" and "5"
    // are refused.
    if (texto.size() > kMaxTextoArgumentos) return std::unexpected(texto_argumentos_largos());
    if (texto.empty()) return nlohmann::json::object();
    LectorArgumentos lector;
    if (!nlohmann::json::sax_parse(texto, &lector)) return std::unexpected(lector.error);
    // null (no arguments) counts as none.
    if (lector.raiz.is_null()) return nlohmann::json::object();
    if (!lector.raiz.is_object()) return std::unexpected(std::string("se espera un objeto"));
    return std::move(lector.raiz);
}

std::expected<std::int64_t, std::string> arg_entero(const nlohmann::json& a, std::string_view nombre,
                                                    std::int64_t minimo, std::int64_t maximo) {
    const auto* v = miembro(a, nombre);
    const std::string esperado = "un entero de " + std::to_string(minimo) + " a " + std::to_string(maximo);
    if (!v || !v->is_number()) return std::unexpected(falta(nombre, esperado));
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        // The value is compared with `maximo` as unsigned before it is cast to signed.
        if (n > static_cast<std::uint64_t>(maximo) || static_cast<std::int64_t>(n) < minimo) {
            return std::unexpected(falta(nombre, esperado));
        }
        return static_cast<std::int64_t>(n);
    }
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n < minimo || n > maximo) return std::unexpected(falta(nombre, esperado));
        return n;
    }
    // A fraction or a number written with an exponent: in range and whole, or refused (a cast of
    // anything else would be undefined).
    const double d = v->get<double>();
    // Written as a negated range test, so it also refuses a NaN. Examples: 3e0 gives 3, while 2.5
    // is refused, and 1e20 is refused with a maximum of 100.
    if (!(d >= static_cast<double>(minimo) && d <= static_cast<double>(maximo)) || d != std::floor(d)) {
        return std::unexpected(falta(nombre, esperado));
    }
    return static_cast<std::int64_t>(d);
}

std::expected<int, std::string> arg_coordenada(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    const double d = v && v->is_number() ? v->get<double>() : 0;
    if (!v || !v->is_number() || !(std::abs(d) <= kMaxCoordenada)) {
        return std::unexpected(falta(nombre, "un numero de -" + std::to_string(kMaxCoordenada) + " a " +
                                                 std::to_string(kMaxCoordenada)));
    }
    // lround rounds halves away from zero: 12.5 gives 13, and -12.5 gives -13.
    return static_cast<int>(std::lround(d));
}

std::expected<std::string, std::string> arg_texto(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_string()) return std::unexpected(falta(nombre, "un texto"));
    return v->get<std::string>();
}

std::expected<double, std::string> arg_numero(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_number()) return std::unexpected(falta(nombre, "un numero"));
    // Any numeric kind is read as a double, so integers beyond 2^53 lose precision.
    return v->get<double>();
}

std::expected<bool, std::string> arg_bool(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_boolean()) return std::unexpected(falta(nombre, "true o false"));
    return v->get<bool>();
}

std::expected<IdRecurso, std::string> arg_recurso(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    // Only a non-negative integer up to 2^32-1 is taken. 0 passes, but no handle ever gets it, so
    // a lookup finds nothing.
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xffffffffu) {
        return std::unexpected(falta(nombre, "un identificador de recurso"));
    }
    return static_cast<IdRecurso>(v->get<std::uint64_t>());
}

std::expected<std::string, std::string> arg_texto_o(const nlohmann::json& a, std::string_view nombre,
                                                    std::string defecto) {
    const auto* v = miembro(a, nombre);
    // An explicit null counts as absent.
    if (!v || v->is_null()) return defecto;
    if (!v->is_string()) return std::unexpected(falta(nombre, "un texto"));
    return v->get<std::string>();
}

std::expected<bool, std::string> arg_bool_o(const nlohmann::json& a, std::string_view nombre, bool defecto) {
    const auto* v = miembro(a, nombre);
    if (!v || v->is_null()) return defecto;
    if (!v->is_boolean()) return std::unexpected(falta(nombre, "true o false"));
    return v->get<bool>();
}

std::expected<std::optional<std::string>, std::string> arg_canal(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    // No callback is not an error; any other shape than an object with a string "canal" of at most
    // 128 bytes is refused.
    if (!v || v->is_null()) return std::nullopt;
    const auto* canal = v->is_object() ? miembro(*v, "canal") : nullptr;
    if (!canal || !canal->is_string() || canal->get_ref<const std::string&>().size() > kMaxCanal) {
        return std::unexpected(falta(nombre, "una funcion de la pagina"));
    }
    return canal->get<std::string>();
}

std::expected<std::string, std::string> arg_etiqueta(const ContextoOperacion& c, const nlohmann::json& a) {
    // Only a missing key falls back to the caller's window: a null "etiqueta" is refused by
    // arg_texto. The length is measured in bytes.
    if (!a.contains("etiqueta")) return c.ventana;
    auto etiqueta = arg_texto(a, "etiqueta");
    if (!etiqueta) return std::unexpected(etiqueta.error());
    if (etiqueta->size() > static_cast<std::size_t>(kMaxEtiquetaDestino)) {
        return std::unexpected("nombre de ventana demasiado largo: como mucho " + std::to_string(kMaxEtiquetaDestino));
    }
    return etiqueta;
}

std::string texto_mostrado(std::string_view texto, std::size_t maximo) {
    // Counted in characters, cut between them: a byte that starts one is not a continuation byte.
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) == 0x80) continue;
        // Lead and single bytes start a character. Example with maximo 3: "abcd" gives "abc…", and
        // a text of exactly 3 characters comes back whole.
        if (++caracteres > maximo) return std::string(texto.substr(0, i)) + "\u2026";
    }
    return std::string(texto);
}

std::expected<std::vector<std::uint8_t>, std::string> arg_bytes(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_array()) return std::unexpected(falta(nombre, "una lista de bytes"));
    std::vector<std::uint8_t> r;
    // Reserves one byte per element; a single element that is not an integer from 0 to 255 refuses
    // the whole list, and an empty array gives an empty one.
    r.reserve(v->size());
    for (const auto& b : *v) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
            return std::unexpected(falta(nombre, "una lista de bytes"));
        }
        r.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return r;
}

std::string texto_recurso_desconocido(IdRecurso id) {
    return "el recurso " + std::to_string(id) + " no existe o no es de esta pagina";
}

void registrar_operaciones_shell(RegistroOperaciones& registro) {
    // Families register in this order, so a later family registering an existing key would replace
    // the earlier handler.
    registrar_ventanas(registro);
    registrar_vistas_web(registro);
    registrar_imagenes(registro);
    registrar_menus(registro);
    registrar_bandeja(registro);
    registrar_recursos(registro);
    registrar_dialogos(registro);
}

}  // namespace quendra::shell
