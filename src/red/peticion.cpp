#include "red/peticion.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include "red/curl_comun.h"
#include "red/internos.h"

namespace quendra::red {

namespace {

std::atomic<bool>& peticiones_cortadas() {
    static std::atomic<bool> cortadas{false};
    return cortadas;
}


using Reloj = std::chrono::steady_clock;

// How long one wait for socket activity may last: bounds how late a cancel, a stall or the
// overall cap is noticed.
constexpr int kEsperaMs = 100;

// Where the request body comes from, for curl's read and seek callbacks.
struct Origen {
    std::string_view memoria;
    std::FILE* fichero = nullptr;
    std::uint64_t tamano = 0;
    std::uint64_t posicion = 0;

    ~Origen() {
        if (fichero != nullptr) std::fclose(fichero);
    }
};

// State of one transfer shared with curl's callbacks.
struct Transferencia {
    Transferencia(const Peticion& p, CURL* e) : peticion(p), easy(e) {}

    const Peticion& peticion;
    CURL* easy;

    // The answer whose head is arriving (reset by every status line: interim answers, redirects).
    int estado = 0;
    std::string razon;
    std::vector<Cabecera> cabeceras;

    bool cabeza_entregada = false;
    // The head now arriving has reached its blank line: a connection closed before it gives no
    // answer, whatever curl makes of it.
    bool cabeza_completa = false;
    Receptor receptor;
    // Set when redirects must stay within the first address's origin.
    std::optional<std::string> origen_permitido;
    // A redirect to another origin, or one that would change the method, that was not followed:
    // its head is the answer.
    bool redireccion_retenida = false;
    // Neither GET nor HEAD: 301, 302 and 303 would be followed as a GET without the body, and the
    // GET's answer would then pass for the answer to what was sent.
    bool conserva_metodo = false;
    std::string memoria;
    std::uint64_t bytes_cuerpo = 0;

    Origen origen;
    std::uint64_t bytes_movidos = 0;  // head, body and request body, for the stall limit
    std::optional<FalloRed> aborto;   // our own reason to stop, which wins over curl's code

    bool cancelada() const {
        return peticiones_cortadas().load(std::memory_order_relaxed) || (peticion.cancelada && peticion.cancelada());
    }

    std::string url_efectiva() const {
        char* u = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &u);
        return u != nullptr ? std::string(u) : peticion.url;
    }

    Respuesta cabeza() const {
        Respuesta r;
        r.estado = estado;
        r.razon = razon;
        r.cabeceras = cabeceras;
        r.url_final = url_efectiva();
        return r;
    }

    bool entregar_cabeza() {
        cabeza_entregada = true;
        if (!peticion.al_recibir_cabeza) return true;
        auto elegido = peticion.al_recibir_cabeza(cabeza());
        if (!elegido) {
            aborto = fallo(TipoFallo::Receptor, std::move(elegido.error()), estado);
            return false;
        }
        receptor = std::move(*elegido);
        return true;
    }

    // The Location of a head that curl is about to follow; none when this head is an answer.
    std::optional<std::string> redireccion() const {
        if (peticion.limites.redirecciones <= 0 || estado < 300 || estado > 399) return std::nullopt;
        for (const auto& c : cabeceras) {
            if (iguales_sin_mayusculas(c.nombre, "Location")) {
                return c.valor.empty() ? std::nullopt : std::optional<std::string>(c.valor);
            }
        }
        return std::nullopt;
    }

    // At the blank line that ends a head; false stops the transfer. The final answer's head is
    // handed over at once: its status is known now, whatever then happens to its body.
    bool cabeza_terminada() {
        if ((estado >= 100 && estado <= 199) || cabeza_entregada) return true;  // interim answer, trailers
        if (const auto destino = redireccion()) {
            if (conserva_metodo && estado >= 301 && estado <= 303) {
                redireccion_retenida = true;
                entregar_cabeza();
                return false;
            }
            if (!origen_permitido) return true;
            const auto absoluto = resolver_url(url_efectiva(), *destino);
            if (absoluto && origen_de(*absoluto) == origen_permitido) return true;
            // Stopping here, before curl follows, is what keeps the body and the headers away
            // from the other origin.
            redireccion_retenida = true;
            entregar_cabeza();
            return false;
        }
        // A length that is there but does not read: curl goes by its own guess of it ("1x0" as 1,
        // a number past 64 bits as none), and a cut body would then pass for a whole one.
        for (const auto& c : cabeceras) {
            if (iguales_sin_mayusculas(c.nombre, "Content-Length") && !numero_decimal(c.valor)) {
                aborto = fallo(TipoFallo::Conexion, "respuesta no válida de " + anfitrion_de(url_efectiva()));
                return false;
            }
        }
        return entregar_cabeza();
    }
};

std::string_view sin_fin_de_linea(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::string_view recortar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

size_t al_recibir_linea(char* datos, size_t tam, size_t n, void* usuario) {
    auto& t = *static_cast<Transferencia*>(usuario);
    const size_t largo = tam * n;
    t.bytes_movidos += largo;
    const std::string_view linea = sin_fin_de_linea(std::string_view(datos, largo));
    if (linea.starts_with("HTTP/")) {
        t.cabeza_completa = false;
        t.estado = 0;
        t.razon.clear();
        t.cabeceras.clear();
        const auto espacio = linea.find(' ');
        if (espacio != std::string_view::npos) {
            std::string_view resto = linea.substr(espacio + 1);
            int codigo = 0;
            std::size_t i = 0;
            for (; i < resto.size() && i < 3 && resto[i] >= '0' && resto[i] <= '9'; ++i) {
                codigo = codigo * 10 + (resto[i] - '0');
            }
            t.estado = i == 3 ? codigo : 0;
            if (i < resto.size()) t.razon = std::string(recortar(resto.substr(i)));
        }
    } else if (linea.empty()) {
        t.cabeza_completa = true;
        if (!t.cabeza_terminada()) return 0;
    } else if ((linea.front() == ' ' || linea.front() == '\t') && !t.cabeceras.empty()) {
        // Obsolete line folding: the line continues the previous header's value.
        t.cabeceras.back().valor += ' ';
        t.cabeceras.back().valor += recortar(linea);
    } else if (const auto dos_puntos = linea.find(':'); dos_puntos != std::string_view::npos) {
        t.cabeceras.push_back({std::string(linea.substr(0, dos_puntos)),
                               std::string(recortar(linea.substr(dos_puntos + 1)))});
    }
    return largo;
}

size_t al_recibir_cuerpo(char* datos, size_t tam, size_t n, void* usuario) {
    auto& t = *static_cast<Transferencia*>(usuario);
    const size_t largo = tam * n;
    if (t.cancelada()) {
        t.aborto = fallo(TipoFallo::Cancelada, "petición cancelada", t.estado);
        return 0;
    }
    if (!t.cabeza_entregada && !t.entregar_cabeza()) return 0;
    const std::string_view trozo(datos, largo);
    if (t.receptor) {
        if (auto r = t.receptor(trozo); !r) {
            t.aborto = fallo(TipoFallo::Receptor, std::move(r.error()), t.estado);
            return 0;
        }
    } else {
        if (t.memoria.size() + largo > t.peticion.limites.tope_memoria) {
            t.aborto = fallo(TipoFallo::DemasiadoGrande,
                             "la respuesta supera " + std::to_string(t.peticion.limites.tope_memoria) + " bytes",
                             t.estado);
            return 0;
        }
        t.memoria.append(trozo);
    }
    t.bytes_cuerpo += largo;
    t.bytes_movidos += largo;
    return largo;
}

size_t al_leer_envio(char* destino, size_t tam, size_t n, void* usuario) {
    auto& t = *static_cast<Transferencia*>(usuario);
    auto& o = t.origen;
    if (t.cancelada()) {
        t.aborto = fallo(TipoFallo::Cancelada, "petición cancelada");
        return CURL_READFUNC_ABORT;
    }
    const std::uint64_t quedan = o.tamano - o.posicion;
    const size_t pedir = static_cast<size_t>(std::min<std::uint64_t>(quedan, tam * n));
    if (pedir == 0) return 0;
    size_t dado = 0;
    if (o.fichero != nullptr) {
        dado = std::fread(destino, 1, pedir, o.fichero);
        if (dado == 0) {
            // The file shrank after its size was taken: sending less than announced would leave
            // the server waiting, and a shortened document must not pass for the whole one.
            t.aborto = fallo(TipoFallo::Invalida, "el fichero cambió de tamaño mientras se enviaba");
            return CURL_READFUNC_ABORT;
        }
    } else {
        std::memcpy(destino, o.memoria.data() + o.posicion, pedir);
        dado = pedir;
    }
    o.posicion += dado;
    t.bytes_movidos += dado;
    return dado;
}

// Lets curl send the body again (a 307/308 redirect, a reused connection that was closed).
int al_rebobinar_envio(void* usuario, curl_off_t desplazamiento, int origen) {
    auto& o = static_cast<Transferencia*>(usuario)->origen;
    if (origen != SEEK_SET || desplazamiento < 0 || static_cast<std::uint64_t>(desplazamiento) > o.tamano) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (o.fichero != nullptr && ::fseeko(o.fichero, desplazamiento, SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
    o.posicion = static_cast<std::uint64_t>(desplazamiento);
    return CURL_SEEKFUNC_OK;
}

// Token characters of RFC 9110, the only ones a header name or a method may hold.
bool es_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool valor_cabecera_valido(std::string_view v) {
    return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct ListaCabeceras {
    curl_slist* lista = nullptr;
    ~ListaCabeceras() { curl_slist_free_all(lista); }
    bool anadir(const std::string& linea) {
        curl_slist* nueva = curl_slist_append(lista, linea.c_str());
        if (nueva == nullptr) return false;
        lista = nueva;
        return true;
    }
};

std::expected<void, FalloRed> preparar_cabeceras(const Peticion& p, bool con_cuerpo, ListaCabeceras& lista) {
    bool hay_tipo = false;
    bool hay_expect = false;
    for (const auto& c : p.cabeceras) {
        if (!es_token(c.nombre) || !valor_cabecera_valido(c.valor)) {
            return std::unexpected(fallo(TipoFallo::Invalida, "cabecera no válida: " + std::string(
                                             es_token(c.nombre) ? c.nombre : "(nombre no válido)")));
        }
        hay_tipo = hay_tipo || iguales_sin_mayusculas(c.nombre, "Content-Type");
        hay_expect = hay_expect || iguales_sin_mayusculas(c.nombre, "Expect");
        // "Name;" is curl's way of sending a header with an empty value ("Name:" would drop it).
        if (!lista.anadir(c.valor.empty() ? c.nombre + ";" : c.nombre + ": " + c.valor)) {
            return std::unexpected(fallo(TipoFallo::Invalida, "sin memoria para las cabeceras"));
        }
    }
    // No "Expect: 100-continue" round trip before bodies; and no made-up form type on a POST
    // whose caller gave none.
    if (!hay_expect) lista.anadir("Expect:");
    if (con_cuerpo && !hay_tipo) lista.anadir("Content-Type:");
    return {};
}

std::expected<void, FalloRed> abrir_origen(const Peticion& p, Origen& o) {
    if (p.cuerpo) {
        o.memoria = *p.cuerpo;
        o.tamano = p.cuerpo->size();
    } else if (p.cuerpo_fichero) {
        o.fichero = std::fopen(p.cuerpo_fichero->c_str(), "rb");
        struct stat st {};
        if (o.fichero == nullptr || ::fstat(::fileno(o.fichero), &st) != 0) {
            return std::unexpected(
                fallo(TipoFallo::Invalida, "no se pudo leer " + p.cuerpo_fichero->string() + ": " + std::strerror(errno)));
        }
        if (!S_ISREG(st.st_mode)) {
            return std::unexpected(fallo(TipoFallo::Invalida, p.cuerpo_fichero->string() + " no es un fichero"));
        }
        o.tamano = static_cast<std::uint64_t>(st.st_size);
    }
    return {};
}

void poner_metodo(CURL* e, const Peticion& p, bool con_cuerpo, std::uint64_t tamano) {
    const auto largo = static_cast<curl_off_t>(tamano);
    if (p.metodo == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (p.metodo == "PUT") {
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, largo);
    } else if (con_cuerpo || p.metodo == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, largo);
        if (p.metodo != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    } else if (p.metodo == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    }
}

// Sliding window over the bytes moved, for the stall limit.
class Ventana {
public:
    Ventana(const Limites& l, Reloj::time_point inicio)
        : largo_(std::max<std::chrono::milliseconds>(l.ventana_lenta, std::chrono::milliseconds(100))),
          minimo_(std::max<std::uint64_t>(1, l.bytes_por_segundo * static_cast<std::uint64_t>(largo_.count()) / 1000)) {
        muestras_.push_back({inicio, 0});
    }

    // True when the window is full and too few bytes moved through it.
    bool estancada(Reloj::time_point ahora, std::uint64_t bytes) {
        if (ahora - muestras_.back().cuando >= std::chrono::milliseconds(50)) muestras_.push_back({ahora, bytes});
        while (muestras_.size() >= 2 && muestras_[1].cuando <= ahora - largo_) muestras_.pop_front();
        const auto& primera = muestras_.front();
        return primera.cuando <= ahora - largo_ && bytes - primera.bytes < minimo_;
    }

private:
    struct Muestra {
        Reloj::time_point cuando;
        std::uint64_t bytes;
    };
    std::chrono::milliseconds largo_;
    std::uint64_t minimo_;
    std::deque<Muestra> muestras_;
};

}  // namespace

struct Cliente::Interno {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    ~Interno() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }
};

Cliente::Cliente() : interno(std::make_unique<Interno>()) {
    if (iniciar_curl()) {
        interno->easy = curl_easy_init();
        interno->multi = curl_multi_init();
    }
}
Cliente::~Cliente() = default;
Cliente::Cliente(Cliente&&) noexcept = default;
Cliente& Cliente::operator=(Cliente&&) noexcept = default;

Resultado enviar(Cliente& cliente, const Peticion& p) {
    if (!cliente.interno || cliente.interno->easy == nullptr || cliente.interno->multi == nullptr) {
        return std::unexpected(fallo(TipoFallo::Invalida, "no se pudo iniciar el cliente HTTP"));
    }
    const auto esquema = comprobar_url(p);
    if (!esquema) return std::unexpected(esquema.error());
    if (!es_token(p.metodo)) return std::unexpected(fallo(TipoFallo::Invalida, "método no válido"));
    if (p.cuerpo && p.cuerpo_fichero) {
        return std::unexpected(fallo(TipoFallo::Invalida, "la petición tiene dos cuerpos"));
    }
    const bool con_cuerpo = p.cuerpo || p.cuerpo_fichero;
    if (con_cuerpo && p.metodo == "HEAD") return std::unexpected(fallo(TipoFallo::Invalida, "HEAD no lleva cuerpo"));
    ListaCabeceras cabeceras;
    if (auto c = preparar_cabeceras(p, con_cuerpo, cabeceras); !c) return std::unexpected(c.error());

    CURL* e = cliente.interno->easy;
    CURLM* m = cliente.interno->multi;
    Transferencia t(p, e);
    if (auto o = abrir_origen(p, t.origen); !o) return std::unexpected(o.error());
    // A body, or a header that says who is asking, goes to no origin but the one it was sent to.
    t.conserva_metodo = p.metodo != "GET" && p.metodo != "HEAD";
    if (p.solo_mismo_origen || con_cuerpo || t.conserva_metodo) {
        t.origen_permitido = origen_de(p.url);
        if (!t.origen_permitido) return std::unexpected(fallo(TipoFallo::Invalida, "dirección no válida"));
    }

    // Reset keeps the live connections and the name cache, which is the point of a client.
    curl_easy_reset(e);
    char detalle[CURL_ERROR_SIZE] = {};
    // https stays https: a redirect may not take the request (and its body) down to plain http.
    const char* protocolos = (p.solo_https || *esquema == "https") ? "https" : "http,https";
    const std::string rango = std::to_string(p.desde) + "-";
    curl_easy_setopt(e, CURLOPT_URL, p.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocolos);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocolos);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, p.limites.redirecciones > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, p.limites.redirecciones)));
    // Authorization (and cookies) only to the origin that was asked: curl drops them when a
    // redirect changes host, port or scheme unless told otherwise, and it is never told.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, p.limites.conexion.count())));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!p.autoridades.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, p.autoridades.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detalle);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, cabeceras.lista);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, al_recibir_linea);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, al_recibir_cuerpo);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (p.desde > 0) curl_easy_setopt(e, CURLOPT_RANGE, rango.c_str());
    if (p.trozo_recepcion > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, p.trozo_recepcion);
    if (con_cuerpo || p.metodo == "PUT" || p.metodo == "POST") {
        curl_easy_setopt(e, CURLOPT_READFUNCTION, al_leer_envio);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, al_rebobinar_envio);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    }
    poner_metodo(e, p, con_cuerpo, t.origen.tamano);

    if (curl_multi_add_handle(m, e) != CURLM_OK) {
        return std::unexpected(fallo(TipoFallo::Invalida, "no se pudo iniciar la petición"));
    }
    const auto inicio = Reloj::now();
    Ventana ventana(p.limites, inicio);
    for (;;) {
        int activas = 0;
        if (curl_multi_perform(m, &activas) != CURLM_OK || activas == 0 || t.aborto) break;
        const auto ahora = Reloj::now();
        if (t.cancelada()) {
            t.aborto = fallo(TipoFallo::Cancelada, "petición cancelada", t.cabeza_entregada ? t.estado : 0);
        } else if (p.limites.total.count() > 0 && ahora - inicio >= p.limites.total) {
            t.aborto = fallo(TipoFallo::TiempoAgotado,
                             "el servidor no terminó en " + texto_duracion(p.limites.total),
                             t.cabeza_entregada ? t.estado : 0);
        } else if (ventana.estancada(ahora, t.bytes_movidos)) {
            t.aborto = fallo(TipoFallo::Estancada,
                             "la transferencia se detuvo: menos de " + std::to_string(p.limites.bytes_por_segundo) +
                                 " bytes/s durante " + texto_duracion(p.limites.ventana_lenta),
                             t.cabeza_entregada ? t.estado : 0);
        }
        if (t.aborto) break;
        curl_multi_poll(m, nullptr, 0, kEsperaMs, nullptr);
    }

    CURLcode codigo = CURLE_OK;
    bool terminada = false;
    int en_cola = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &en_cola)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            codigo = msg->data.result;
            terminada = true;
        }
    }
    // Removing an unfinished transfer abandons it and closes its connection.
    curl_multi_remove_handle(m, e);
    // The buffer lives on this stack; curl must not keep a pointer to it past this call.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

    if (t.aborto) return std::unexpected(std::move(*t.aborto));
    if (t.redireccion_retenida) return t.cabeza();
    if (!terminada) return std::unexpected(fallo(TipoFallo::Conexion, "la petición terminó sin respuesta"));
    if (codigo != CURLE_OK) {
        // The status of an answer whose body broke; a redirect being followed is not the answer.
        const int estado = t.cabeza_entregada ? t.estado : 0;
        long sistema = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &sistema);
        return std::unexpected(traducir_curl(codigo, {estado, t.url_efectiva(), sistema, p.limites.conexion, detalle}));
    }
    // curl takes a close in the middle of a head for the end of an answer with no length: what it
    // had was never an answer, and an empty body must not pass for one.
    if (!t.cabeza_completa) {
        return std::unexpected(fallo(TipoFallo::Conexion, "la respuesta se cortó antes de terminar"));
    }
    if (!t.cabeza_entregada && !t.entregar_cabeza()) return std::unexpected(std::move(*t.aborto));

    Respuesta r = t.cabeza();
    r.cuerpo = std::move(t.memoria);
    r.bytes_cuerpo = t.bytes_cuerpo;
    return r;
}

Resultado enviar(const Peticion& peticion) {
    Cliente cliente;
    return enviar(cliente, peticion);
}

std::optional<std::string> Respuesta::cabecera(std::string_view nombre) const {
    for (const auto& c : cabeceras) {
        if (iguales_sin_mayusculas(c.nombre, nombre)) return c.valor;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Respuesta::longitud_contenido() const {
    const auto v = cabecera("Content-Length");
    if (!v) return std::nullopt;
    return numero_decimal(*v);
}

void poner_cabecera(Peticion& peticion, std::string_view nombre, std::string_view valor) {
    for (auto& c : peticion.cabeceras) {
        if (iguales_sin_mayusculas(c.nombre, nombre)) {
            c.valor = std::string(valor);
            return;
        }
    }
    peticion.cabeceras.push_back({std::string(nombre), std::string(valor)});
}

void poner_cuerpo(Peticion& peticion, std::string cuerpo, std::string_view tipo) {
    peticion.cuerpo = std::move(cuerpo);
    peticion.cuerpo_fichero.reset();
    poner_cabecera(peticion, "Content-Type", tipo);
}

void cortar_peticiones(bool cortar) { peticiones_cortadas().store(cortar); }

}  // namespace quendra::red
