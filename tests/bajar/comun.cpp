/*
 * Builds the fixture shared by the download-queue tests. The constructor gives the queue an
 * environment whose clocks read the fixture's atomics and whose retry waits are only recorded and
 * then passed to `al_pausar`. It also clears the proxy variables, makes the destination, adds the
 * server's user and admits its origin. `crear`, `iniciar` and `esperar_fin` drive one download and
 * read its summary back from the queue. The destructor closes the queue before stopping the
 * runtime.
 */
#include "comun.h"

#include <thread>

#include "acciones/ultimo_destino.h"
#include "soporte/origenes.h"

namespace quendra::pruebas {

std::string contenido_de(std::size_t n, unsigned semilla) {
    std::string s(n, '\0');
    std::uint32_t x = semilla * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte of each step, since the low bits of a power-of-two congruential
        // generator repeat with short periods.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The lambda captures `this` while members are still being built, so `reloj`, `segundos` and
// `mutex_pausas` must stay declared before `cola`.
ConCola::ConCola() : cola([this] {
      bajar::EntornoBajadas e;
      e.ahora = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(reloj.load())); };
      e.segundos_unix = [this] { return segundos.load(); };
      e.esperar = [this](std::chrono::seconds s) {
          std::function<void()> accion;
          {
              const std::lock_guard l(mutex_pausas);
              pausas_.push_back(s);
              // The callback is copied under the lock and run outside it, so it may call
              // `pausas()` without deadlocking.
              accion = al_pausar;
          }
          if (accion) accion();
      };
      e.limites.ventana_lenta = std::chrono::seconds(20);
      return e;
  }()) {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        entorno.poner(v, std::nullopt);
    }
    std::filesystem::create_directories(destino);
    servidor.anadir_usuario("ana", kTokenBajar);
    admitir_origenes(estado_abrir, {servidor.base()});
    app.fijar_estados(&estado_abrir, nullptr, nullptr);
    ultimo_destino().recordar(destino.string(), std::chrono::steady_clock::now());
}

ConCola::~ConCola() {
    bajar::cerrar_cola(cola);
    // Workers end before the queue and the server they use.
    app.runtime().detener();
}

std::string ConCola::crear(const std::vector<FicheroBajada>& ficheros, const std::vector<std::string>& carpetas) {
    auto id = bajar::bajada_crear(cola, app, destino.string(), servidor.base(), kTokenBajar, 0);
    EXPECT_TRUE(id.has_value()) << id.error();
    // An empty id is returned on failure so the expected is never dereferenced.
    if (!id) return {};
    EXPECT_TRUE(bajar::bajada_anadir(cola, *id, ficheros, carpetas).has_value());
    return *id;
}

std::string ConCola::iniciar(const std::vector<FicheroBajada>& ficheros, const std::string& politica) {
    const auto id = crear(ficheros);
    const auto r = bajar::bajada_iniciar(cola, app, id, politica);
    EXPECT_TRUE(r.has_value()) << r.error();
    return id;
}

bajar::ManejadorBajada ConCola::bajada(const std::string& id) {
    auto h = bajar::buscar_bajada(cola, id);
    // Null when the queue knows no such id.
    return h ? *h : nullptr;
}

ResumenBajada ConCola::resumen(const std::string& id) {
    for (const auto& r : bajar::resumenes_de_bajadas(cola)) {
        if (r.id == id) return r;
    }
    return {};
}

ResumenBajada ConCola::esperar_fin(const std::string& id) {
    auto h = bajada(id);
    EXPECT_TRUE(h);
    if (!h) return {};
    // The run's end is saved, then emitted (forced, and last): its event says the end is complete.
    const std::string marca = "{\"id\":\"" + id + "\",";
    EXPECT_TRUE(esperar_condicion([&] {
        const auto eventos = app.eventos();
        // Newest first: only this download's latest event decides, and the marker matches payloads
        // that begin with its id.
        for (auto e = eventos.rbegin(); e != eventos.rend(); ++e) {
            if (!e->carga_json.starts_with(marca)) continue;
            return e->carga_json.find("\"estado\":\"activa\"") == std::string::npos && h->trabajadores == 0;
        }
        return false;
    })) << "la bajada no termino";
    return resumen(id);
}

std::vector<std::chrono::seconds> ConCola::pausas() const {
    // Returns a copy taken under the lock, because workers may append while the test reads.
    const std::lock_guard l(mutex_pausas);
    return pausas_;
}

}  // namespace quendra::pruebas
