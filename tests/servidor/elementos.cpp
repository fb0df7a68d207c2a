// The folder upload's element route of the fake server.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "servidor/servidor_prueba.h"

namespace quendra::pruebas {

namespace {

Contestacion contestar_json(int estado, const nlohmann::json& cuerpo) { return Contestacion{estado, cuerpo.dump()}; }

// Only ASCII A-Z are folded, so "Informe.TXT" matches "informe.txt". The four-iterator std::equal
// returns false when the lengths differ.
bool mismo_nombre(const EstadoServidor& e, const std::string& a, const std::string& b) {
    if (!e.nombres_sin_mayusculas) return a == b;
    const auto bajar = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return bajar(x) == bajar(y); });
}

// The match uses parent and name only, not type, so a folder request can find a document of the
// same name.
const ElementoServidor* buscar(const EstadoServidor& e, const std::string& padre, const std::string& nombre) {
    const auto it = std::find_if(e.elementos.begin(), e.elementos.end(), [&](const ElementoServidor& x) {
        return x.padre == padre && mismo_nombre(e, x.nombre, nombre);
    });
    return it == e.elementos.end() ? nullptr : &*it;
}

// Keys come from the element count, so the first is "el1" and the next "el2". Only documents ("D")
// get a Documento entry, which lets the download and upload routes find them by key.
std::string anadir(EstadoServidor& e, const std::string& padre, const std::string& tipo, const std::string& nombre) {
    const std::string clave = "el" + std::to_string(e.elementos.size() + 1);
    e.elementos.push_back({clave, padre, tipo, nombre});
    if (tipo == "D") e.documentos[clave] = Documento{};
    return clave;
}

std::string texto(const nlohmann::json& cuerpo, const char* clave) {
    return cuerpo.contains(clave) && cuerpo[clave].is_string() ? cuerpo[clave].get<std::string>() : std::string();
}

// Missing or non-string fields read as empty strings, so a body without carpetaPadre targets the
// parent "". Folders are idempotent and reuse an existing key. For an existing document, the
// "resolucion" field decides. A missing or unknown value answers 409.
Contestacion elemento(const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor& e) {
    if (!e.usuario(p)) return Contestacion{401, "{}"};
    const auto cuerpo = nlohmann::json::parse(p.cuerpo, nullptr, false);
    if (!cuerpo.is_object()) return contestar_json(400, {{"estado", "error"}});
    const std::string padre = texto(cuerpo, "carpetaPadre");
    const std::string tipo = texto(cuerpo, "tipo");
    const std::string nombre = texto(cuerpo, "nombre");
    const ElementoServidor* existente = buscar(e, padre, nombre);
    if (tipo == "C") {
        if (existente) return contestar_json(200, {{"estado", "creado"}, {"clave", existente->clave}});
        return contestar_json(200, {{"estado", "creado"}, {"clave", anadir(e, padre, "C", nombre)}});
    }
    if (!existente) return contestar_json(200, {{"estado", "creado"}, {"clave", anadir(e, padre, "D", nombre)}});
    const std::string resolucion = texto(cuerpo, "resolucion");
    if (resolucion == "sobrescribir" || resolucion == "versionar") {
        return contestar_json(200, {{"estado", "creado"}, {"clave", existente->clave}});
    }
    if (resolucion == "omitir") return contestar_json(200, {{"estado", "omitido"}});
    if (resolucion == "duplicar") {
        // If "a.txt" and "a.txt (2)" exist, this creates "a.txt (3)". The loop ends because only
        // finitely many names are taken.
        for (int n = 2;; ++n) {
            const std::string otro = nombre + " (" + std::to_string(n) + ")";
            if (!buscar(e, padre, otro))
                return contestar_json(200, {{"estado", "creado"}, {"clave", anadir(e, padre, "D", otro)}});
        }
    }
    return contestar_json(409, {{"estado", "conflicto"}});
}

}  // namespace

void anadir_rutas_elementos(ServidorPrueba& servidor) {
    servidor.ruta("POST", "/api/documentos/subir/elemento", elemento);
}

}  // namespace quendra::pruebas
