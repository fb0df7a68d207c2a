/*
 * Test helpers for the document-open tests: a deadline-bounded poll, a digit-pattern matcher, a
 * shell script that logs the paths it is launched with, and the ConDocumentos fixture. The fixture
 * registers one user and document on the fake server and picks a session folder for the current
 * time. It also writes the configured server into the application's folder.
 * arrancar_sincronizacion runs bucle_sincronizacion on the application's runtime over the same
 * estado the helpers read and append to; the helpers take mutex_documentos when they change the
 * document list. The destructor stops that runtime, which is what ends the loop.
 */
#include "comun.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "acciones/abrir/linea.h"

namespace quendra::pruebas {

namespace fs = std::filesystem;

// Takes the file's current version from version_copia and only replaces its time; if version_copia
// gives nothing, nothing is returned.
std::optional<VersionCopia> version_con_hora(const fs::path& ruta, HoraFichero hora) {
    auto v = version_copia(ruta);
    if (v) v->hora = hora;
    return v;
}

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero guard; otherwise it is retried every 10 ms.
bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds guarda) {
    const auto fin = std::chrono::steady_clock::now() + guarda;
    while (!condicion()) {
        if (std::chrono::steady_clock::now() >= fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool encaja(std::string_view texto, std::string_view patron) {
    const auto cifra = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    for (const char p : patron) {
        if (p == '#' || p == '+') {
            // Both '#' and '+' need at least one digit here; '+' then takes every further digit,
            // so for "a#+" and "a512", '#' takes "5" and '+' takes "12".
            if (i >= texto.size() || !cifra(texto[i])) return false;
            ++i;
            while (p == '+' && i < texto.size() && cifra(texto[i])) ++i;
        } else {
            if (i >= texto.size() || texto[i] != p) return false;
            ++i;
        }
    }
    // The whole text must be used up: "a5x" against "a#" fails here, after the loop has matched
    // "a5".
    return i == texto.size();
}

ProgramaGrabador::ProgramaGrabador(const EntornoAislado& entorno) : registro_(entorno.raiz() / "lanzados.txt") {
    const fs::path programa = entorno.raiz() / "grabador.sh";
    // The script appends its first argument as one line to registro_; the log's path is
    // single-quoted inside the script.
    escribir_fichero(programa, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + registro_.string() + "'\n");
    // owner_all makes the script executable, so the desktop file can launch it.
    fs::permissions(programa, fs::perms::owner_all);
    escribir_fichero(entorno.datos() / "applications" / "quendra-grabador.desktop",
                     "[Desktop Entry]\nType=Application\nName=Grabador\nExec=" + programa.string() +
                         " %f\nMimeType=text/plain;application/pdf;application/octet-stream;\n");
    // mimeapps.list in the config folder makes the desktop file the default for the three types
    // the desktop file declares.
    escribir_fichero(entorno.config() / "mimeapps.list",
                     "[Default Applications]\ntext/plain=quendra-grabador.desktop\n"
                     "application/pdf=quendra-grabador.desktop\n"
                     "application/octet-stream=quendra-grabador.desktop\n");
}

std::vector<std::string> ProgramaGrabador::lanzados() const {
    std::vector<std::string> r;
    // Before any launch the log does not exist, the stream fails, and the list comes back empty.
    std::ifstream f(registro_);
    for (std::string linea; std::getline(f, linea);) r.push_back(linea);
    return r;
}

bool ProgramaGrabador::esperar_lanzados(std::size_t n) const {
    return esperar([&] { return lanzados().size() >= n; });
}

ConDocumentos::ConDocumentos(OpcionesRuntime pools)
    : app(entorno.config() / "com.quendra.desktop", pools), grabador(entorno) {
    entorno.poner("COMPUTERNAME", std::nullopt);
    entorno.poner("HOSTNAME", kEquipo);
    servidor.anadir_usuario("ana", kToken);
    servidor.anadir_documento(kClave, "contenido v1");
    auto carpeta = carpeta_sesion_para(RelojPared::now());
    EXPECT_TRUE(carpeta.has_value());
    // When no session folder is found the test is marked failed but goes on with a folder under
    // the temporary directory.
    estado.carpeta_sesion = carpeta.value_or(entorno.temporal() / "sesion");
    // The user's configured server, as the configuration window saves it.
    escribir_fichero(app.carpeta_aplicacion() / "config.json", R"({"servidor":")" + servidor.base() + R"(/"})");
    app.fijar_estados(&estado, nullptr, nullptr);
}

// Stopping in the body happens while estado and servidor still exist, so the loop's seguir turns
// false before they are destroyed.
ConDocumentos::~ConDocumentos() { app.runtime().detener(); }

MapaTextos ConDocumentos::parametros(const MapaTextos& extra) const {
    MapaTextos p{{"clave", kClave}, {"servidor", servidor.base()}, {"token", kToken}, {"nombre", "informe.txt"}};
    // Extra values win: {"nombre", "a.pdf"} replaces "informe.txt" and leaves clave, servidor and
    // token.
    for (const auto& [k, v] : extra) p[k] = v;
    return p;
}

void ConDocumentos::arrancar_sincronizacion(std::function<void(const fs::path&)> durante_lectura) {
    OpcionesSincronizacion o;
    o.intervalo = std::chrono::milliseconds(40);
    Runtime& runtime = app.runtime();
    o.seguir = [&runtime] { return !runtime.detenido(); };
    // Counts one per upkeep call from the loop.
    o.mantenimiento = [this] { ++pasadas_de_tres_; };
    o.durante_lectura = std::move(durante_lectura);
    app.lanzar_tarea([this, o = std::move(o)] { bucle_sincronizacion(app, estado, o); });
}

bool ConDocumentos::esperar_pasadas(int n) {
    // The target is relative to what has already run: at 5 with n = 2 it waits until the count
    // reaches 7.
    const int objetivo = pasadas_de_tres() + n;
    return esperar([&] { return pasadas_de_tres() >= objetivo; });
}

std::vector<EventoEmitido> ConDocumentos::eventos_docs() const {
    std::vector<EventoEmitido> r;
    for (auto& e : app.eventos()) {
        if (e.evento == "docs-actualizados") r.push_back(e);
    }
    return r;
}

std::vector<PeticionRecibida> ConDocumentos::peticiones_documento(const std::string& metodo) const {
    std::vector<PeticionRecibida> r;
    for (auto& p : servidor.peticiones()) {
        // Only the exact path /api/documentos/7 counts.
        if (p.ruta == std::string("/api/documentos/") + kClave && (metodo == "*" || p.metodo == metodo)) r.push_back(p);
    }
    return r;
}

bool ConDocumentos::linea_libre() { return !linea_ocupada(estado.lineas, servidor.base(), kClave); }

std::vector<std::string> ConDocumentos::acciones() const {
    std::vector<std::string> r;
    for (const auto& p : peticiones_documento("POST")) {
        // Parsing without exceptions gives a discarded value on a bad body, which is not an
        // object, so that request is listed as "?".
        const auto j = nlohmann::json::parse(p.cuerpo, nullptr, false);
        r.push_back(j.is_object() && j.contains("accion") ? j["accion"].get<std::string>() : "?");
    }
    return r;
}

void ConDocumentos::listar_otro() {
    std::lock_guard lock(estado.mutex_documentos);
    // Needs at least one listed document; the copy keeps all its other fields.
    DocumentoAbierto otro = estado.documentos.back();
    otro.clave = "8";
    otro.ruta = (estado.carpeta_sesion / "otro - 8.txt").string();
    estado.documentos.push_back(otro);
}

fs::path ConDocumentos::anadir_copia(const std::string& contenido, HoraFichero hora, const std::string& nombre_copia) {
    const fs::path ruta = estado.carpeta_sesion / nombre_copia;
    reescribir(ruta, contenido, hora);
    // The server records the document as locked by "ana", matching bloqueo_activo below.
    servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].bloqueado_por = "ana"; });
    DocumentoAbierto d;
    d.clave = kClave;
    d.nombre = "informe.txt";
    d.ruta = ruta.string();
    d.estado = "Abierto";
    d.servidor = servidor.base();
    d.token = kToken;
    d.abierto_en = RelojMonotono::now();
    d.renovar_en = RelojPared::now() + std::chrono::hours(1);
    // The file was just written by reescribir, so version_copia finds it here.
    anotar_version(d, *version_copia(ruta));
    d.bloqueo_activo = true;
    d.editable = true;
    // The lock covers only the list and copias_colocadas, so the loop sees the document only once
    // its file is on disk.
    std::lock_guard lock(estado.mutex_documentos);
    estado.documentos.push_back(d);
    estado.copias_colocadas[ruta.string()] = {servidor.base(), kClave};
    return ruta;
}

void ConDocumentos::reescribir(const fs::path& ruta, const std::string& contenido, HoraFichero hora) {
    // Saved whole, as editors do, so the loop never sees the text half written or with the time
    // of the write instead of the one the test chose.
    fs::path nuevo = ruta;
    nuevo += ".guardando";
    escribir_fichero(nuevo, contenido);
    fs::last_write_time(nuevo, hora);
    fs::rename(nuevo, ruta);
}

}  // namespace quendra::pruebas
