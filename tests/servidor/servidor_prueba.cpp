/*
 * Runs an in-process HTTP server for tests on top of cpp-httplib, sending every request of six
 * methods to a single dispatcher. The dispatcher turns each request into a PeticionRecibida and
 * logs it. It then applies the first matching queued Ajuste, which can delay, hold, cut, override
 * or reshape the reply. Otherwise it dispatches to the registered routes, whose handlers read and
 * change the shared EstadoServidor. One mutex guards the state, routes, adjustments and log. One
 * condition variable wakes tests waiting on the log or on held requests, and releases every wait
 * when the server is destroyed.
 */
#include "servidor/servidor_prueba.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "soporte/escucha.h"

namespace quendra::pruebas {

namespace {

// Used for header names. Different lengths never match.
bool iguales_sin_mayusculas(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

int valor_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes 'A'. A '%' not followed by two hex digits is kept literally. '+' becomes a space
// only when mas_es_blanco is set, which is the case for query strings and not for path segments.
std::string decodificar(std::string_view s, bool mas_es_blanco) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 && valor_hex(s[i + 2]) >= 0) {
            r.push_back(static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2])));
            i += 2;
        } else if (mas_es_blanco && s[i] == '+') {
            r.push_back(' ');
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

// Empty pieces are kept: "a//b" gives {"a","","b"} and "/x" gives {"","x"}, which is why callers
// drop a leading empty piece. An empty input gives {""}.
std::vector<std::string> partir(std::string_view s, char separador) {
    std::vector<std::string> r;
    std::size_t inicio = 0;
    for (;;) {
        const auto fin = s.find(separador, inicio);
        r.emplace_back(s.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
        if (fin == std::string_view::npos) break;
        inicio = fin + 1;
    }
    return r;
}

// Shuts down the accepted socket of one connection, found by its two ports: the handler has no
// other way to reach it, and this is a test server in our own process.
void cortar_conexion(int puerto_local, int puerto_remoto) {
    // Scans descriptors up to the open-file limit, capped at 65536. Only connected IPv4 sockets
    // are compared. shutdown leaves the descriptor open for the library to close.
    const long maximo = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
    for (int fd = 0; fd < maximo; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage remoto{};
        socklen_t ll = sizeof local;
        socklen_t lr = sizeof remoto;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.ss_family != AF_INET) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remoto), &lr) != 0) continue;
        const auto pl = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        const auto pr = ntohs(reinterpret_cast<sockaddr_in*>(&remoto)->sin_port);
        if (pl == puerto_local && pr == puerto_remoto) ::shutdown(fd, SHUT_RDWR);
    }
}

struct Ruta {
    std::string metodo;
    // Path segments of the pattern, where "{}" matches any single decoded segment and is passed to
    // the handler.
    std::vector<std::string> patron;
    Manejador manejador;
};

struct AjusteVivo {
    std::string metodo;
    // Either an exact path or a prefix ending in '*'. metodo may be "*" for any method.
    std::string ruta;
    Ajuste ajuste;
};

bool casa_ruta(const std::string& patron, const std::string& ruta) {
    if (!patron.empty() && patron.back() == '*') return ruta.starts_with(patron.substr(0, patron.size() - 1));
    return patron == ruta;
}

bool casa_metodo(const std::string& patron, const std::string& metodo) {
    return patron == "*" || patron == metodo;
}

}  // namespace

std::optional<std::string> PeticionRecibida::cabecera(std::string_view nombre) const {
    for (const auto& [n, v] : cabeceras) {
        // With repeated headers, the first one wins.
        if (iguales_sin_mayusculas(n, nombre)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> PeticionRecibida::parametro(std::string_view nombre) const {
    if (consulta.empty()) return std::nullopt;
    for (const auto& par : partir(consulta, '&')) {
        const auto igual = par.find('=');
        const std::string clave = decodificar(std::string_view(par).substr(0, igual), true);
        // The first pair with that key wins. A bare "a" in "a&b=1" gives "" for "a", while an
        // absent key gives nullopt.
        if (clave == nombre) return igual == std::string::npos ? "" : decodificar(par.substr(igual + 1), true);
    }
    return std::nullopt;
}

std::optional<std::string> EstadoServidor::usuario(const PeticionRecibida& peticion) const {
    const auto valor = peticion.cabecera("Authorization");
    // The value must start with exactly "Bearer ". An unknown token also yields nullopt, which the
    // routes answer with 401.
    if (!valor || !valor->starts_with("Bearer ")) return std::nullopt;
    const auto t = tokens.find(valor->substr(7));
    if (t == tokens.end()) return std::nullopt;
    return t->second;
}

struct ServidorPrueba::Interno {
    OpcionesServidor opciones;
    httplib::Server http;
    std::thread hilo;
    int puerto = 0;

    mutable std::mutex m;
    std::condition_variable cv;
    bool parando = false;
    // Number of requests currently held at a gate, which esperar_retenidas waits on.
    std::size_t retenidas = 0;
    // Each abrir_puertas raises this, and a held request waits for it to change. Only requests
    // already held at that moment are released; later ones hold until the next opening.
    std::uint64_t generacion_puertas = 0;

    EstadoServidor estado;
    std::vector<Ruta> rutas;
    std::deque<AjusteVivo> ajustes;
    std::vector<PeticionRecibida> registro;

    // Sleeps, or holds at the gate, until released; the server stopping releases everything.
    void esperar(std::unique_lock<std::mutex>& lk, std::optional<std::chrono::milliseconds> plazo) {
        // The waits release lk, so other requests and test calls proceed meanwhile. A timed delay
        // ends early only when the server stops.
        const auto gen = generacion_puertas;
        if (plazo) {
            cv.wait_for(lk, *plazo, [&] { return parando; });
            return;
        }
        ++retenidas;
        // Wakes esperar_retenidas so it can see the higher held count.
        cv.notify_all();
        cv.wait(lk, [&] { return parando || generacion_puertas != gen; });
        --retenidas;
    }

    std::optional<Ajuste> tomar_ajuste(const PeticionRecibida& p) {
        // Adjustments are taken in queue order, so the earliest matching one applies first.
        for (auto it = ajustes.begin(); it != ajustes.end(); ++it) {
            if (!casa_metodo(it->metodo, p.metodo) || !casa_ruta(it->ruta, p.ruta)) continue;
            Ajuste a = it->ajuste;
            // A positive veces counts down, and the adjustment leaves the queue when it reaches
            // zero. Zero or below never expires. The returned copy is taken before the decrement.
            if (it->ajuste.veces > 0 && --it->ajuste.veces == 0) ajustes.erase(it);
            return a;
        }
        return std::nullopt;
    }

    Contestacion encaminar(const PeticionRecibida& p) {
        // Later routes win, so a test can override a built-in one.
        for (auto r = rutas.rbegin(); r != rutas.rend(); ++r) {
            // Segment counts must be equal. Handlers run with m held, so they must not call
            // ServidorPrueba methods that lock it.
            if (!casa_metodo(r->metodo, p.metodo) || r->patron.size() != p.segmentos.size()) continue;
            std::vector<std::string> parametros;
            bool casa = true;
            for (std::size_t i = 0; i < r->patron.size() && casa; ++i) {
                if (r->patron[i] == "{}") {
                    parametros.push_back(p.segmentos[i]);
                } else {
                    casa = r->patron[i] == p.segmentos[i];
                }
            }
            if (casa) return r->manejador(p, parametros, estado);
        }
        return Contestacion{404, "{\"error\":\"ruta desconocida\"}"};
    }

    void atender(const httplib::Request& peticion, httplib::Response& respuesta) {
        // Range is answered by the routes themselves, not by the library behind their back.
        const_cast<httplib::Request&>(peticion).ranges.clear();

        PeticionRecibida p;
        p.metodo = peticion.method;
        const auto interrogacion = peticion.target.find('?');
        // ruta keeps the raw undecoded path, while segmentos are decoded. "/a%2Fb/c" gives ruta
        // "/a%2Fb/c" and segments {"a/b","c"}.
        p.ruta = peticion.target.substr(0, interrogacion);
        if (interrogacion != std::string::npos) p.consulta = peticion.target.substr(interrogacion + 1);
        auto partes = partir(p.ruta, '/');
        if (!partes.empty() && partes.front().empty()) partes.erase(partes.begin());
        for (const auto& s : partes) p.segmentos.push_back(decodificar(s, false));
        for (const auto& [n, v] : peticion.headers) {
            // The library adds these to what arrived; they are not part of the request.
            if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
            p.cabeceras.emplace_back(n, v);
        }
        p.cuerpo = peticion.body;

        std::unique_lock lk(m);
        // The request is logged and waiters are woken before any adjustment, so esperar_peticiones
        // sees it even if it is then delayed, held or cut.
        registro.push_back(p);
        cv.notify_all();
        const auto ajuste = tomar_ajuste(p);
        // Order of effects: timed delay, then gate, then an optional cut before any reply.
        if (ajuste && ajuste->retraso.count() > 0) esperar(lk, ajuste->retraso);
        if (ajuste && ajuste->puerta) esperar(lk, std::nullopt);
        if (ajuste && ajuste->corte == Corte::AntesDeResponder) {
            // The lock is released before the descriptor scan. The client sees its connection drop
            // with no status line.
            lk.unlock();
            cortar_conexion(peticion.local_port, peticion.remote_port);
            return;
        }
        Contestacion c;
        // Setting a status, a body or a generated size replaces the route entirely, so the handler
        // never runs and the state is left unchanged. Status defaults to 200 and body to "".
        if (ajuste && (ajuste->estado || ajuste->cuerpo || ajuste->cuerpo_generado > 0)) {
            c.estado = ajuste->estado.value_or(200);
            c.cuerpo = ajuste->cuerpo.value_or("");
            c.tipo = ajuste->tipo;
        } else {
            c = encaminar(p);
        }
        if (ajuste) c.cabeceras.insert(c.cabeceras.end(), ajuste->cabeceras.begin(), ajuste->cabeceras.end());
        // Holds after the route has already changed the state but before anything is sent.
        if (ajuste && ajuste->puerta_tras_ruta) esperar(lk, std::nullopt);
        lk.unlock();

        respuesta.status = c.estado;
        for (const auto& [n, v] : c.cabeceras) respuesta.set_header(n, v);
        // The generated-body branches come before this flag is used, so cuerpo_generado takes
        // precedence over a cut or stall.
        const bool incompleta = ajuste && (ajuste->corte == Corte::TrasCabecera || ajuste->estancar);
        if (ajuste && ajuste->cuerpo_generado > 0 && ajuste->sin_longitud) {
            // Writes 64 KiB of 'x' per call until total. For 100000 bytes, the calls send 65536
            // and then 34464, tras_trozo sees 65536 and then 100000, and a third call ends the
            // stream.
            respuesta.set_chunked_content_provider(
                c.tipo, [total = ajuste->cuerpo_generado, aviso = ajuste->tras_trozo](size_t desde, httplib::DataSink& sink) {
                    static const std::string relleno(64u << 10, 'x');
                    if (desde >= total) {
                        sink.done();
                        return true;
                    }
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(relleno.size(), total - desde));
                    if (!sink.write(relleno.data(), n)) return false;
                    if (aviso) aviso(desde + n);
                    return true;
                });
            return;
        }
        if (ajuste && ajuste->cuerpo_generado > 0) {
            // Fixed length declared up front. Each call sends the smaller of 64 KiB and what
            // remains.
            respuesta.set_content_provider(
                static_cast<std::size_t>(ajuste->cuerpo_generado), c.tipo,
                [aviso = ajuste->tras_trozo](size_t desde, size_t quedan, httplib::DataSink& sink) {
                    static const std::string relleno(64u << 10, 'x');
                    const std::size_t n = std::min(relleno.size(), quedan);
                    if (!sink.write(relleno.data(), n)) return false;
                    if (aviso) aviso(desde + n);
                    return true;
                });
            return;
        }
        if (!incompleta && ajuste && ajuste->sin_longitud) {
            // Sends the whole body in the first call and ends the stream on the next.
            respuesta.set_chunked_content_provider(c.tipo, [cuerpo = std::move(c.cuerpo)](size_t desde, httplib::DataSink& sink) {
                if (desde < cuerpo.size()) return sink.write(cuerpo.data() + desde, cuerpo.size() - desde);
                sink.done();
                return true;
            });
            return;
        }
        // Paces a known-length body: a 10-byte body with trozo 4 goes out as 4, 4 and 2 bytes, and
        // tras_trozo sees 4, 8 and 10.
        if (!incompleta && ajuste && ajuste->trozo > 0) {
            const std::size_t largo = c.cuerpo.size();
            respuesta.set_content_provider(
                largo, c.tipo,
                [cuerpo = std::move(c.cuerpo), trozo = ajuste->trozo, aviso = ajuste->tras_trozo](
                    size_t desde, size_t quedan, httplib::DataSink& sink) {
                    const std::size_t n = std::min(trozo, quedan);
                    if (!sink.write(cuerpo.data() + desde, n)) return false;
                    if (aviso) aviso(desde + n);
                    return true;
                });
            return;
        }
        if (!incompleta) {
            respuesta.set_content(c.cuerpo, c.tipo);
            return;
        }
        // Content-Length still promises the full body. A 100-byte body with bytes_antes 30 sends
        // 30 bytes, then optionally stalls until the server stops, then closes. bytes_antes is
        // clamped to the body size.
        const std::size_t antes = std::min(ajuste->bytes_antes, c.cuerpo.size());
        const bool estancar = ajuste->estancar;
        const std::size_t largo = c.cuerpo.size();
        respuesta.set_content_provider(
            largo, c.tipo,
            [this, cuerpo = std::move(c.cuerpo), antes, estancar](size_t, size_t, httplib::DataSink& sink) {
                if (antes > 0 && !sink.write(cuerpo.data(), antes)) return false;
                if (estancar) {
                    // Runs on the writer thread and locks m itself, since the handler's lock was
                    // released before sending.
                    std::unique_lock espera(m);
                    cv.wait(espera, [&] { return parando; });
                }
                // Returning false closes the connection short of the promised length.
                return false;
            });
    }
};

ServidorPrueba::ServidorPrueba(OpcionesServidor opciones) : interno_(std::make_unique<Interno>()) {
    // A client that went away must not kill the test process when the server writes to it.
    std::signal(SIGPIPE, SIG_IGN);
    auto& in = *interno_;
    in.opciones = std::move(opciones);
    // Idle keep-alive connections close after one second.
    in.http.set_keep_alive_timeout(1);
    const auto atender = [&in](const httplib::Request& q, httplib::Response& r) { in.atender(q, r); };
    // Every method and every path (decoded newlines included) reaches the same dispatcher.
    const std::string todo = "[\\s\\S]*";
    in.http.Get(todo, atender);
    in.http.Post(todo, atender);
    in.http.Put(todo, atender);
    in.http.Delete(todo, atender);
    in.http.Patch(todo, atender);
    in.http.Options(todo, atender);
    // Binds a free port on the configured address. The listen thread starts only afterwards, and
    // the built-in routes are added after it is running, under the mutex.
    in.puerto = in.http.bind_to_any_port(in.opciones.direccion);
    if (in.puerto <= 0) throw std::runtime_error("el servidor de prueba no pudo escuchar en " + in.opciones.direccion);
    in.hilo = escuchar_en_hilo(in.http);
    if (in.opciones.rutas_documentos) anadir_rutas_documentos(*this);
}

ServidorPrueba::~ServidorPrueba() {
    {
        std::lock_guard lk(interno_->m);
        // parando is set under the lock and all waiters are woken, so delayed, held and stalled
        // requests return before the server stops and its thread is joined.
        interno_->parando = true;
    }
    interno_->cv.notify_all();
    interno_->http.stop();
    if (interno_->hilo.joinable()) interno_->hilo.join();
}

int ServidorPrueba::puerto() const { return interno_->puerto; }

std::string ServidorPrueba::base() const {
    return "http://" + interno_->opciones.direccion + ":" + std::to_string(interno_->puerto);
}

void ServidorPrueba::ruta(std::string metodo, std::string patron, Manejador manejador) {
    // Patterns are split exactly like request paths, so segment counts compare directly. A route
    // added later shadows an earlier one of the same shape.
    auto partes = partir(patron, '/');
    if (!partes.empty() && partes.front().empty()) partes.erase(partes.begin());
    std::lock_guard lk(interno_->m);
    interno_->rutas.push_back({std::move(metodo), std::move(partes), std::move(manejador)});
}

void ServidorPrueba::ajustar(std::string metodo, std::string ruta, Ajuste ajuste) {
    std::lock_guard lk(interno_->m);
    // Added at the back, so earlier queued adjustments for the same request apply first.
    interno_->ajustes.push_back({std::move(metodo), std::move(ruta), std::move(ajuste)});
}

void ServidorPrueba::quitar_ajustes() {
    std::lock_guard lk(interno_->m);
    // Requests that have already taken an adjustment keep their copy.
    interno_->ajustes.clear();
}

bool ServidorPrueba::esperar_retenidas(std::size_t n, std::chrono::milliseconds guarda) {
    std::unique_lock lk(interno_->m);
    // Counts only requests held at gates, not timed delays. Returns false if the count is not
    // reached in time.
    return interno_->cv.wait_for(lk, guarda, [&] { return interno_->retenidas >= n; });
}

// Releases every request held at this moment. The held count drops as they leave.
void ServidorPrueba::abrir_puertas() {
    {
        std::lock_guard lk(interno_->m);
        ++interno_->generacion_puertas;
    }
    interno_->cv.notify_all();
}

std::vector<PeticionRecibida> ServidorPrueba::peticiones() const {
    std::lock_guard lk(interno_->m);
    return interno_->registro;
}

std::vector<PeticionRecibida> ServidorPrueba::peticiones(std::string_view metodo, std::string_view ruta) const {
    std::lock_guard lk(interno_->m);
    std::vector<PeticionRecibida> r;
    for (const auto& p : interno_->registro) {
        if (casa_metodo(std::string(metodo), p.metodo) && casa_ruta(std::string(ruta), p.ruta)) r.push_back(p);
    }
    return r;
}

bool ServidorPrueba::esperar_peticiones(std::size_t n, std::chrono::milliseconds guarda) {
    std::unique_lock lk(interno_->m);
    // Counts everything logged since the last olvidar_peticiones, and returns true as soon as the
    // log holds n entries.
    return interno_->cv.wait_for(lk, guarda, [&] { return interno_->registro.size() >= n; });
}

void ServidorPrueba::olvidar_peticiones() {
    std::lock_guard lk(interno_->m);
    interno_->registro.clear();
}

void ServidorPrueba::anadir_usuario(std::string usuario, std::string token) {
    std::lock_guard lk(interno_->m);
    // Reusing a token assigns it to the new user.
    interno_->estado.tokens[std::move(token)] = std::move(usuario);
}

void ServidorPrueba::anadir_documento(std::string clave, std::string contenido) {
    std::lock_guard lk(interno_->m);
    Documento d;
    // The content is stored both as the current body and as version "1", so ?version=1 finds it.
    d.versiones["1"] = contenido;
    d.contenido = std::move(contenido);
    interno_->estado.documentos[std::move(clave)] = std::move(d);
}

void ServidorPrueba::con_estado(const std::function<void(EstadoServidor&)>& cambio) {
    std::lock_guard lk(interno_->m);
    // The callback runs with the non-recursive mutex held, so it must not call other
    // ServidorPrueba methods that lock it.
    cambio(interno_->estado);
}

std::optional<Documento> ServidorPrueba::documento(const std::string& clave) const {
    std::lock_guard lk(interno_->m);
    const auto d = interno_->estado.documentos.find(clave);
    if (d == interno_->estado.documentos.end()) return std::nullopt;
    // Returns a copy, so later server changes do not affect it.
    return d->second;
}

}  // namespace quendra::pruebas
