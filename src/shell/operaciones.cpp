#include "shell/operaciones.h"

#include <exception>

namespace quendra::shell {

// --- handles -----------------------------------------------------------------------------------------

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
    p->second.erase(r);
    if (p->second.empty()) recursos_.erase(p);
    objeto.reset();
    return true;
}

void TablaRecursos::liberar_pagina(const QObject* pagina) {
    auto p = recursos_.find(pagina);
    if (p == recursos_.end()) return;
    auto de_la_pagina = std::move(p->second);
    recursos_.erase(p);
    // Newest first, so that what was made from older handles goes before them.
    while (!de_la_pagina.empty()) de_la_pagina.erase(std::prev(de_la_pagina.end()));
}

std::size_t TablaRecursos::cuantos(const QObject* pagina) const {
    auto p = recursos_.find(pagina);
    return p == recursos_.end() ? 0 : p->second.size();
}

TablaRecursos& ContextoOperacion::recursos() const { return registro->recursos(); }

// --- registry ----------------------------------------------------------------------------------------

RegistroOperaciones::RegistroOperaciones(QObject* padre) : QObject(padre) {}

RegistroOperaciones::~RegistroOperaciones() {
    terminar();
    limpiezas_.clear();
}

void RegistroOperaciones::registrar(std::string clave, ManejadorOperacion manejador) {
    manejadores_.insert_or_assign(std::move(clave), std::move(manejador));
}

void RegistroOperaciones::registrar_inmediata(std::string clave, ManejadorInmediato manejador) {
    registrar(std::move(clave), [m = std::move(manejador)](const ContextoOperacion& c, const nlohmann::json& a,
                                                           RespuestaOperacion r) { r(m(c, a)); });
}

bool RegistroOperaciones::tiene(std::string_view clave) const { return manejadores_.contains(clave); }

bool RegistroOperaciones::ejecutar(const ContextoOperacion& contexto, std::string_view clave,
                                   std::string_view argumentos_json, RespuestaOperacion responder) {
    auto it = manejadores_.find(clave);
    if (it == manejadores_.end()) return false;
    // One answer only, whoever answers and however often.
    auto hecha = std::make_shared<bool>(false);
    RespuestaOperacion una = [hecha, r = std::move(responder)](ResultadoOperacion resultado) {
        if (*hecha) return;
        *hecha = true;
        r(std::move(resultado));
    };
    nlohmann::json argumentos = nlohmann::json::object();
    if (!argumentos_json.empty()) {
        // Unparsable text stays "discarded", which is not an object; null (no arguments) is one.
        argumentos = nlohmann::json::parse(argumentos_json, nullptr, false);
        if (argumentos.is_null()) argumentos = nlohmann::json::object();
    }
    if (!argumentos.is_object()) {
        una(std::unexpected("argumentos no validos para " + std::string(clave) + ": se espera un objeto"));
        return true;
    }
    try {
        it->second(contexto, argumentos, una);
    } catch (const std::exception& e) {
        una(std::unexpected(std::string(clave) + ": " + e.what()));
    }
    return true;
}

IdEspera RegistroOperaciones::esperar(std::function<void()> terminar_espera) {
    const IdEspera id = siguiente_espera_++;
    if (terminado_) {
        terminar_espera();
        return id;
    }
    esperas_.emplace(id, std::move(terminar_espera));
    return id;
}

void RegistroOperaciones::fin_espera(IdEspera id) { esperas_.erase(id); }

void RegistroOperaciones::terminar() {
    terminado_ = true;
    // Each ending may answer and end its own wait: take them out first.
    while (!esperas_.empty()) {
        auto it = esperas_.begin();
        auto f = std::move(it->second);
        esperas_.erase(it);
        if (f) f();
    }
}

void RegistroOperaciones::pagina_terminada(const QObject* pagina) {
    for (const auto& limpieza : std::vector(limpiezas_)) limpieza(pagina);
    recursos_.liberar_pagina(pagina);
    elegidas_.erase(pagina);
}

void RegistroOperaciones::ruta_elegida(const QObject* pagina, std::string ruta) {
    elegidas_[pagina].insert(std::move(ruta));
}

bool RegistroOperaciones::es_elegida(const QObject* pagina, const std::string& ruta) const {
    auto it = elegidas_.find(pagina);
    return it != elegidas_.end() && it->second.contains(ruta);
}

void RegistroOperaciones::al_terminar_pagina(std::function<void(const QObject*)> limpieza) {
    limpiezas_.push_back(std::move(limpieza));
}

// --- arguments ---------------------------------------------------------------------------------------

namespace {

std::string falta(std::string_view nombre, std::string_view tipo) {
    return "argumento " + std::string(nombre) + " ausente o no valido: se espera " + std::string(tipo);
}

const nlohmann::json* miembro(const nlohmann::json& a, std::string_view nombre) {
    auto it = a.find(nombre);
    return it == a.end() ? nullptr : &*it;
}

}  // namespace

std::expected<std::string, std::string> arg_texto(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_string()) return std::unexpected(falta(nombre, "un texto"));
    return v->get<std::string>();
}

std::expected<double, std::string> arg_numero(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_number()) return std::unexpected(falta(nombre, "un numero"));
    return v->get<double>();
}

std::expected<bool, std::string> arg_bool(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_boolean()) return std::unexpected(falta(nombre, "true o false"));
    return v->get<bool>();
}

std::expected<IdRecurso, std::string> arg_recurso(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xffffffffu) {
        return std::unexpected(falta(nombre, "un identificador de recurso"));
    }
    return static_cast<IdRecurso>(v->get<std::uint64_t>());
}

std::expected<std::vector<std::uint8_t>, std::string> arg_bytes(const nlohmann::json& a, std::string_view nombre) {
    const auto* v = miembro(a, nombre);
    if (!v || !v->is_array()) return std::unexpected(falta(nombre, "una lista de bytes"));
    std::vector<std::uint8_t> r;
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
    registrar_ventanas(registro);
    registrar_vistas_web(registro);
    registrar_imagenes(registro);
    registrar_menus(registro);
    registrar_bandeja(registro);
    registrar_recursos(registro);
    registrar_dialogos(registro);
}

}  // namespace quendra::shell
