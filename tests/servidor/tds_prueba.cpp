/*
 * Fakes a database server that speaks TDS over loopback TCP, plus the UDP browser service that
 * names its instances, for tests. ServidorTds's constructor binds a port and starts an accepting
 * thread, and each connection gets its own thread. That thread answers pre-login, can wrap a TLS
 * handshake in pre-login packets, reads the login, then reads batches and RPCs and answers them
 * with what the test's callbacks return. Conduct options make a connection fall silent, trickle
 * bytes or cut an answer at a chosen point. Logins and requests are logged under one mutex and
 * read back as copies. On stop, a byte on a pipe and a shutdown of each open connection wake every
 * waiting thread.
 */
#include "servidor/tds_prueba.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "util/texto.h"

namespace quendra::pruebas {

namespace {

constexpr std::uint16_t kSesion = 55;  // a session id of our own, so the driver needs not ask for it
// This is both the size answers are packed into (an 8-byte header plus at most 4088 data bytes)
// and the size announced in the login answer. The packet size the client asks for is read into the
// login but never used for packing.
constexpr std::size_t kTamanoPaquete = 4096;
constexpr std::array<std::uint8_t, 5> kCollation{0x09, 0x04, 0xD0, 0x00, 0x34};  // Latin1_General_CI_AS

// --- UTF-16LE ---------------------------------------------------------------------------------------

std::string utf16_a_utf8(std::string_view b) {
    // Reads little-endian 16-bit units and drops an odd trailing byte. A high surrogate followed
    // by a low one joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. Any other unit, an unpaired surrogate included, goes to anadir_utf8 as it is.
    std::string r;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char32_t u = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
            const char32_t v = static_cast<unsigned char>(b[i + 2]) | (static_cast<unsigned char>(b[i + 3]) << 8);
            if (v >= 0xDC00 && v < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                // Skips the low surrogate just used; the loop's own step of 2 then moves past the
                // pair.
                i += 2;
            }
        }
        anadir_utf8(r, u);
    }
    return r;
}

// Code points from 0x10000 up become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. Each unit goes out low byte first.
std::string utf8_a_utf16(std::string_view s) {
    std::string r;
    auto poner = [&r](char32_t u) {
        r.push_back(static_cast<char>(u & 0xFF));
        r.push_back(static_cast<char>(u >> 8));
    };
    for (std::size_t i = 0; i < s.size();) {
        const PuntoCodigo p = leer_punto_codigo(s, i);
        i += p.longitud;
        if (p.valor >= 0x10000) {
            poner(0xD800 + ((p.valor - 0x10000) >> 10));
            poner(0xDC00 + ((p.valor - 0x10000) & 0x3FF));
        } else {
            poner(p.valor);
        }
    }
    return r;
}

// --- Little-endian writing and reading ----------------------------------------------------------------

struct Escritura {
    // Every multi-byte value is appended least significant byte first, so u32(0x01020304) appends
    // 04 03 02 01.
    std::string b;
    void u8(std::uint8_t v) { b.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void bytes(std::string_view s) { b.append(s); }
    // Writes a string prefixed by its length in 16-bit units, in one byte here and in two for
    // us_varchar. For example, "ab" becomes 02 61 00 62 00.
    void b_varchar(std::string_view utf8) {
        const std::string u = utf8_a_utf16(utf8);
        u8(static_cast<std::uint8_t>(u.size() / 2));
        bytes(u);
    }
    void us_varchar(std::string_view utf8) {
        const std::string u = utf8_a_utf16(utf8);
        u16(static_cast<std::uint16_t>(u.size() / 2));
        bytes(u);
    }
};

// A bounds-checked reader over a view it does not own. Once a read would pass the end, ok turns
// false and stays false, so every later read yields 0 or an empty view. Callers can therefore test
// ok once after a run of reads.
struct Lectura {
    std::string_view b;
    std::size_t p = 0;
    bool ok = true;
    bool hay(std::size_t n) {
        if (p + n > b.size()) ok = false;
        return ok;
    }
    std::uint64_t leer(std::size_t n) {
        if (!hay(n)) return 0;
        std::uint64_t v = 0;
        // Assembles n bytes least significant first, so bytes 34 12 with n = 2 give 0x1234.
        for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(b[p + i])} << (8 * i);
        p += n;
        return v;
    }
    std::string_view trozo(std::size_t n) {
        if (!hay(n)) return {};
        auto t = b.substr(p, n);
        p += n;
        return t;
    }
};

// --- The connection: plain or under TLS ----------------------------------------------------------------

struct Canal {
    int fd = -1;
    SSL* ssl = nullptr;
    // Reads exactly n bytes, looping over short reads, through TLS when ssl is set and the plain
    // socket otherwise. It returns false on end of stream or error, and d may then be partly
    // filled.
    bool leer(char* d, std::size_t n) {
        while (n > 0) {
            const long r = ssl ? SSL_read(ssl, d, static_cast<int>(n)) : ::recv(fd, d, n, 0);
            if (r <= 0) return false;
            d += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // Writes all of s in the same way. MSG_NOSIGNAL keeps a plain send to a closed peer from
    // raising SIGPIPE.
    bool escribir(std::string_view s) {
        while (!s.empty()) {
            const long r = ssl ? SSL_write(ssl, s.data(), static_cast<int>(s.size()))
                               : ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (r <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(r));
        }
        return true;
    }
};

// One TDS message: the type of its packets and their data joined together, with the headers
// removed.
struct Mensaje {
    std::uint8_t tipo = 0;
    std::string datos;
};

// Reads packets until one has bit 0x01 set in its status byte. Header bytes 2 and 3 hold the
// packet length big-endian, header included, so 00 10 means 8 data bytes. A length under 8 or a
// short read gives nullopt, and the type kept is the last packet's.
std::optional<Mensaje> leer_mensaje(Canal& c) {
    Mensaje m;
    for (;;) {
        std::array<char, 8> cab{};
        if (!c.leer(cab.data(), cab.size())) return std::nullopt;
        const std::size_t largo = (static_cast<unsigned char>(cab[2]) << 8) | static_cast<unsigned char>(cab[3]);
        if (largo < 8) return std::nullopt;
        std::string d(largo - 8, '\0');
        if (!c.leer(d.data(), d.size())) return std::nullopt;
        m.tipo = static_cast<std::uint8_t>(cab[0]);
        m.datos += d;
        if (cab[1] & 0x01) return m;
    }
}

// What a cut answer does at its cut (CorteTds): wait without a word until the client goes, wait
// between two trickled bytes (false once the server stops), hang up.
struct AlCorte {
    std::function<void()> callar;
    std::function<bool()> pausa;
    std::function<void()> colgar;
};

// A message sent as it is written: each full packet goes out at once, the last one with
// end-of-message, so that an answer without end never has to be held whole. With a cut set, the
// bytes before it go out as usual and the rest as the cut says.
class EnvioTds {
public:
    // corte and al_corte may be null only as long as cortar_en is never called, because paquete
    // uses both once a cut is set.
    EnvioTds(Canal& c, std::uint8_t tipo, const CorteTds* corte = nullptr, const AlCorte* al_corte = nullptr)
        : c_(c), tipo_(tipo), corte_(corte), al_corte_(al_corte) {}
    // Sends full packets of 4088 data bytes while more than that is pending, so 10000 bytes send
    // two packets and keep 1824. Data that is an exact multiple of 4088 keeps its last 4088 bytes
    // back for terminar, whose packet carries the end flag.
    bool anadir(std::string_view datos) {
        pendiente_.append(datos);
        while (pendiente_.size() > kTamanoPaquete - 8) {
            if (!paquete(pendiente_.substr(0, kTamanoPaquete - 8), false)) return false;
            pendiente_.erase(0, kTamanoPaquete - 8);
        }
        return true;
    }
    // Sends whatever is pending as the last packet; a message with no data is still one 8-byte
    // packet.
    bool terminar() { return paquete(pendiente_, true); }
    // Data added so far (packet headers not counted).
    std::size_t anadidos() const { return enviados_ + pendiente_.size(); }
    // The cut falls after `n` bytes of data.
    void cortar_en(std::size_t n) { cortar_en_ = n; }

private:
    // The header is the type, status 0x01 on the last packet, the length big-endian, kSesion
    // big-endian, a packet id counting from 1 and wrapping at 256, and a zero byte. enviados_
    // counts data bytes through this packet, which is what a cut is compared against.
    bool paquete(std::string_view datos, bool ultimo) {
        std::string p;
        const std::size_t largo = datos.size() + 8;
        p += static_cast<char>(tipo_);
        p += static_cast<char>(ultimo ? 0x01 : 0x00);
        p += static_cast<char>(largo >> 8);
        p += static_cast<char>(largo & 0xFF);
        p += static_cast<char>(kSesion >> 8);
        p += static_cast<char>(kSesion & 0xFF);
        p += static_cast<char>(id_++);
        p += '\0';
        p.append(datos);
        const std::size_t antes = enviados_;
        enviados_ += datos.size();
        if (goteando_) return gotear(p);
        if (!cortar_en_ || *cortar_en_ >= enviados_) return c_.escribir(p);
        // The cut falls inside this packet, so its header and the data before the cut go out. With
        // antes = 4088 and a cut at 4100 that is 8 + 12 bytes; a cut at antes exactly sends the
        // header alone.
        const std::string_view hasta(p.data(), 8 + (*cortar_en_ > antes ? *cortar_en_ - antes : 0));
        if (!c_.escribir(hasta)) return false;
        // callar waits silently until the client goes, and colgar shuts the socket down; both end
        // the message with false. gotear sends the rest of this packet one byte per pause and sets
        // goteando_, so every later packet trickles too.
        switch (corte_->luego) {
            case CorteTds::Luego::callar:
                al_corte_->callar();
                return false;
            case CorteTds::Luego::colgar:
                al_corte_->colgar();
                return false;
            case CorteTds::Luego::gotear:
                goteando_ = true;
                return gotear(std::string_view(p).substr(hasta.size()));
        }
        return false;
    }
    // Returns false as soon as a pause reports the stop or a client that has gone, or a write
    // fails.
    bool gotear(std::string_view s) {
        for (char b : s) {
            if (!al_corte_->pausa() || !c_.escribir(std::string_view(&b, 1))) return false;
        }
        return true;
    }

    Canal& c_;
    std::uint8_t tipo_;
    const CorteTds* corte_;
    const AlCorte* al_corte_;
    std::uint8_t id_ = 1;
    std::string pendiente_;
    std::size_t enviados_ = 0;
    std::optional<std::size_t> cortar_en_;
    bool goteando_ = false;
};

// Sends a whole message at normal speed, with no cut.
bool enviar_mensaje(Canal& c, std::uint8_t tipo, std::string_view datos) {
    EnvioTds e(c, tipo);
    return e.anadir(datos) && e.terminar();
}

// --- TLS ---------------------------------------------------------------------------------------------------

SSL_CTX* contexto_tls() {
    // Built once per process on the first call and shared by every connection. It holds a fresh
    // 2048-bit RSA key and a self-signed certificate, valid from an hour back to a day ahead and
    // signed with SHA-256. If the certificate or key is refused, the exception leaves ctx unset
    // and the next call tries again.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        // Pre-login-wrapped handshakes go up to TLS 1.2.
        SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
        EVP_PKEY* clave = EVP_RSA_gen(2048);
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, clave);
        X509_NAME* n = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tds-prueba"), -1, -1, 0);
        X509_set_issuer_name(x, n);
        X509_sign(x, clave, EVP_sha256());
        if (SSL_CTX_use_certificate(c, x) != 1 || SSL_CTX_use_PrivateKey(c, clave) != 1) {
            throw std::runtime_error("tds de prueba: certificado");
        }
        // The context keeps its own references to the certificate and key, so the local ones are
        // released.
        X509_free(x);
        EVP_PKEY_free(clave);
        return c;
    }();
    return ctx;
}

// The handshake travels inside pre-login packets; afterwards TLS runs straight over the socket.
SSL* negociar_tls(Canal& plano) {
    // Memory BIOs let OpenSSL take the client's handshake bytes out of pre-login messages. Its
    // replies go into a buffer, which is sent back wrapped in pre-login (0x12) messages.
    SSL* ssl = SSL_new(contexto_tls());
    BIO* entrada = BIO_new(BIO_s_mem());
    BIO* salida = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, entrada, salida);
    SSL_set_accept_state(ssl);
    for (;;) {
        auto m = leer_mensaje(plano);
        if (!m) break;
        BIO_write(entrada, m->datos.data(), static_cast<int>(m->datos.size()));
        const int r = SSL_do_handshake(ssl);
        std::string fuera;
        std::array<char, 16384> b{};
        // Drains everything OpenSSL produced this round, in 16 KiB reads, into one message that
        // may span several packets.
        for (int n; (n = BIO_read(salida, b.data(), static_cast<int>(b.size()))) > 0;) fuera.append(b.data(), static_cast<std::size_t>(n));
        if (!fuera.empty() && !enviar_mensaje(plano, 0x12, fuera)) break;
        // Once the handshake completes, SSL_set_fd puts the socket itself under the session in
        // place of the memory BIOs. From then on, the caller's reads and writes go straight
        // through ssl.
        if (r == 1) {
            SSL_set_fd(ssl, plano.fd);
            return ssl;
        }
        // Only a wait for more client data continues the loop. Any other result, a failed send or
        // a closed connection frees the session and returns null.
        if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) break;
    }
    SSL_free(ssl);
    return nullptr;
}

// --- Tokens ---------------------------------------------------------------------------------------------

// An error (0xAA) or an informational message (0xAB).
void token_error(Escritura& e, const ErrorTds& err, std::uint8_t token = 0xAA) {
    // The body is the error number, a byte 1, the class, the message with a 2-byte length, the
    // name "tds-prueba", an empty name and a 4-byte 1. The token byte and the body's 2-byte length
    // go in front of it.
    Escritura t;
    t.u32(static_cast<std::uint32_t>(err.numero));
    t.u8(1);
    t.u8(err.clase);
    t.us_varchar(err.mensaje);
    t.b_varchar("tds-prueba");
    t.b_varchar("");
    t.u32(1);
    e.u8(token);
    e.u16(static_cast<std::uint16_t>(t.b.size()));
    e.bytes(t.b);
}

// Writes the token, the 2-byte status, a 2-byte zero and the 8-byte row count.
void token_done(Escritura& e, std::uint8_t token, std::uint16_t estado, std::uint64_t filas) {
    e.u8(token);
    e.u16(estado);
    e.u16(0);
    e.u64(filas);
}

// An environment change of type tipo. Its new and old values are one-byte-length strings, placed
// behind the body's 2-byte length.
void token_entorno(Escritura& e, std::uint8_t tipo, std::string_view nuevo, std::string_view viejo) {
    Escritura t;
    t.u8(tipo);
    t.b_varchar(nuevo);
    t.b_varchar(viejo);
    e.u8(0xE3);
    e.u16(static_cast<std::uint16_t>(t.b.size()));
    e.bytes(t.b);
}

std::string respuesta_login(const LoginTds& l, const std::optional<ErrorTds>& rechazo) {
    Escritura e;
    // A rejected login gets only the error and a done with status 0x0002.
    if (rechazo) {
        token_error(e, *rechazo);
        token_done(e, 0xFD, 0x0002, 0);
        return e.b;
    }
    // Names the requested database, or "master" when the login asked for none.
    token_entorno(e, 1, l.base_datos.empty() ? "master" : l.base_datos, "master");
    {
        // Type 7 carries its new value as raw bytes (the five of kCollation) plus an empty old
        // value, so it cannot go through token_entorno's text strings.
        Escritura t;  // collation: binary values
        t.u8(7);
        t.u8(static_cast<std::uint8_t>(kCollation.size()));
        for (auto c : kCollation) t.u8(c);
        t.u8(0);
        e.u8(0xE3);
        e.u16(static_cast<std::uint16_t>(t.b.size()));
        e.bytes(t.b);
    }
    // Announces kTamanoPaquete as both the new and the old packet size.
    token_entorno(e, 4, std::to_string(kTamanoPaquete), std::to_string(kTamanoPaquete));
    Escritura t;
    t.u8(1);
    for (std::uint8_t v : {0x74, 0x00, 0x00, 0x04}) t.u8(v);
    t.b_varchar("Servidor TDS de prueba");
    for (std::uint8_t v : {16, 0, 0x03, 0xE8}) t.u8(v);
    // The 0xAD token names the server "Servidor TDS de prueba". The done with status 0 that
    // follows ends the login answer.
    e.u8(0xAD);
    e.u16(static_cast<std::uint16_t>(t.b.size()));
    e.bytes(t.b);
    token_done(e, 0xFD, 0, 0);
    return e.b;
}

// Declares every column the same way: a 4-byte zero, the nullable flags, type 0xE7, and a 2-byte
// maximum. The maximum is 0xFFFF when r.maximo is set and r.bytes_declarados otherwise. Then come
// the kCollation bytes and the name. fila_tds encodes values to match this declaration.
std::string columnas_declaradas(const RespuestaTds& r) {
    Escritura e;
    e.u8(0x81);
    e.u16(static_cast<std::uint16_t>(r.columnas.size()));
    for (const auto& c : r.columnas) {
        e.u32(0);
        e.u16(0x0001);  // nullable
        e.u8(0xE7);
        e.u16(r.maximo ? 0xFFFF : r.bytes_declarados);
        for (auto b : kCollation) e.u8(b);
        e.b_varchar(c);
    }
    return e.b;
}

// A row shorter than r.columnas, or an unset value, gives null for those columns.
std::string fila_tds(const RespuestaTds& r, const FilaTds& f) {
    Escritura e;
    e.u8(0xD1);
    for (std::size_t i = 0; i < r.columnas.size(); ++i) {
        const bool nulo = i >= f.size() || !f[i];
        // For a maximo column, null is all-ones in 8 bytes. Otherwise the value is the UTF-16 byte
        // total, then pieces of at most 8000 bytes each behind a 4-byte length, then a 4-byte
        // zero. For example, 10000 bytes go as 10000, then 8000 and its piece, then 2000 and its
        // piece, then 0.
        if (r.maximo) {
            if (nulo) {
                e.u64(~std::uint64_t{0});
                continue;
            }
            const std::string u = utf8_a_utf16(*f[i]);
            e.u64(u.size());
            for (std::size_t desde = 0; desde < u.size(); desde += 8000) {
                const std::string_view trozo = std::string_view(u).substr(desde, 8000);
                e.u32(static_cast<std::uint32_t>(trozo.size()));
                e.bytes(trozo);
            }
            e.u32(0);
            continue;
        }
        if (nulo) {
            e.u16(0xFFFF);
            continue;
        }
        // Writes a 2-byte length and at most 0xFFFE bytes, because 0xFFFF marks null; a longer
        // value is cut there.
        const std::string u = utf8_a_utf16(*f[i]).substr(0, 0xFFFE);
        e.u16(static_cast<std::uint16_t>(u.size()));
        e.bytes(u);
    }
    return e.b;
}

// The rows go out as they are made, so a stream without end never ends on its own: it stops when
// the client is gone (or the server stops).
bool enviar_respuesta(Canal& c, const PeticionTds& p, const RespuestaTds& r, const AlCorte& al_corte) {
    // Passes r.corte and the al_corte callbacks into EnvioTds; the cut's position is set only when
    // the point r.corte names is reached.
    EnvioTds envio(c, 0x04, r.corte ? &*r.corte : nullptr, &al_corte);
    using Donde = CorteTds::Donde;
    // Sets the cut while the piece it refers to is still unsent, so anadidos() counts only what
    // comes before it. en_columnas cuts halfway through the column declaration, and entre_filas
    // cuts just before row r.corte->filas. en_fila cuts halfway through that row: with 100 bytes
    // added and a 40-byte row, the cut is at 120.
    auto cortar_aqui = [&](Donde donde, std::size_t fila, std::size_t mitad_de) {
        if (r.corte && r.corte->donde == donde && (donde == Donde::en_columnas || r.corte->filas == fila)) {
            envio.cortar_en(envio.anadidos() + mitad_de / 2);
        }
    };
    std::uint64_t filas = 0;
    // Sends one informational message built from aviso each time otro_aviso returns true, ahead of
    // any columns.
    if (r.otro_aviso) {
        ErrorTds aviso{5701, std::string(r.largo_avisos, 'a'), 0};
        while (r.otro_aviso()) {
            Escritura e;
            token_error(e, aviso, 0xAB);
            if (!envio.anadir(e.b)) return false;
        }
    }
    if (!r.columnas.empty()) {
        const std::string columnas = columnas_declaradas(r);
        cortar_aqui(Donde::en_columnas, 0, columnas.size());
        if (!envio.anadir(columnas)) return false;
        auto una = [&](const FilaTds& f) {
            const std::string b = fila_tds(r, f);
            cortar_aqui(Donde::entre_filas, filas, 0);
            cortar_aqui(Donde::en_fila, filas, b.size());
            ++filas;
            return envio.anadir(b);
        };
        for (const auto& f : r.filas) {
            if (!una(f)) return false;
        }
        // Keeps taking rows until mas_filas returns none. One that never does makes the answer
        // endless, ended only by a failed send or a cut.
        if (r.mas_filas) {
            while (auto f = r.mas_filas()) {
                if (!una(*f)) return false;
            }
        }
    }
    Escritura e;
    if (r.error) token_error(e, *r.error);
    // Sets bit 0x0010 when columns were declared and 0x0002 with an error, so columns plus an
    // error give 0x0012.
    const std::uint16_t estado = static_cast<std::uint16_t>((r.columnas.empty() ? 0 : 0x0010) | (r.error ? 0x0002 : 0));
    // An RPC closes with a 0xFF done carrying the row count, a 0x79 token holding 1 on error and 0
    // otherwise, and a 0xFE done. A batch closes with a single 0xFD done.
    if (p.tipo == PeticionTds::Tipo::rpc) {
        token_done(e, 0xFF, estado, filas);
        e.u8(0x79);
        e.u32(r.error ? 1 : 0);
        token_done(e, 0xFE, r.error ? 0x0002 : 0, 0);
    } else {
        token_done(e, 0xFD, estado, filas);
    }
    return envio.anadir(e.b) && envio.terminar();
}

// --- Reading what the client sends -------------------------------------------------------------------

LoginTds leer_login(std::string_view d) {
    // Offsets are counted from the start of the login data: the packet size sits at 8, and a table
    // of 4-byte entries starts at 36.
    LoginTds l;
    Lectura tamano{d, 8};
    l.tamano_paquete = static_cast<std::uint32_t>(tamano.leer(4));
    // Entry i sits at 36 + 4i and holds a 2-byte offset and a length in characters. So the user (i
    // = 1) is read at 40 and spans 2 × length bytes. An entry outside the data, or one pointing
    // past its end, gives an empty field.
    auto campo = [&d](int i) -> std::string_view {
        Lectura r{d, static_cast<std::size_t>(36 + 4 * i)};
        const auto desde = r.leer(2);
        const auto largo = r.leer(2);
        if (!r.ok || desde + 2 * largo > d.size()) return {};
        return d.substr(desde, 2 * largo);
    };
    l.usuario = utf16_a_utf8(campo(1));
    std::string clave(campo(2));
    // Undoes the password's scrambling byte by byte: XOR with 0xA5, then swap the two nibbles. For
    // example, 0xB3 becomes 0x16, then 0x61.
    for (char& c : clave) {
        const auto x = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) ^ 0xA5);
        c = static_cast<char>(((x << 4) | (x >> 4)) & 0xFF);
    }
    l.contrasena = utf16_a_utf8(clave);
    l.aplicacion = utf16_a_utf8(campo(3));
    l.idioma = utf16_a_utf8(campo(7));
    l.base_datos = utf16_a_utf8(campo(8));
    return l;
}

// Types 0xE7, 0xEF and 0x63 hold UTF-16 and are converted; the others keep their raw bytes.
// largo_maximo receives the declared maximum, and nullopt means a null value.
std::optional<std::string> leer_texto_parametro(Lectura& r, std::uint8_t tipo, std::uint32_t& largo_maximo) {
    const bool unicode = tipo == 0xE7 || tipo == 0xEF || tipo == 0x63;
    auto como_texto = [unicode](std::string_view b) { return unicode ? utf16_a_utf8(b) : std::string(b); };
    if (tipo == 0x63 || tipo == 0x23) {  // NTEXT, TEXT
        largo_maximo = static_cast<std::uint32_t>(r.leer(4));
        // Skips the five bytes that follow a length, the same place where columnas_declaradas
        // writes kCollation.
        r.trozo(5);
        const auto n = r.leer(4);
        if (n == 0xFFFFFFFF) return std::nullopt;
        return como_texto(r.trozo(n));
    }
    largo_maximo = static_cast<std::uint32_t>(r.leer(2));
    r.trozo(5);
    // Null is an all-ones 8-byte total. Otherwise, pieces behind 4-byte lengths are joined until a
    // zero length or until a read runs off the end.
    if (largo_maximo == 0xFFFF) {  // MAX: partly length-prefixed chunks
        const auto total = r.leer(8);
        if (total == ~std::uint64_t{0}) return std::nullopt;
        std::string b;
        for (std::uint64_t n; r.ok && (n = r.leer(4)) != 0;) b.append(r.trozo(n));
        return como_texto(b);
    }
    const auto n = r.leer(2);
    if (n == 0xFFFF) return std::nullopt;
    return como_texto(r.trozo(n));
}

// tipo_paquete is always filled; a message whose type is neither 0x01 nor 0x03 comes back with
// nothing else set.
PeticionTds leer_peticion(const Mensaje& m) {
    PeticionTds p;
    p.tipo_paquete = m.tipo;
    Lectura r{m.datos};
    // The first 4 bytes give the length of the whole header block, themselves included, so setting
    // p to that value lands just past the block.
    if (m.tipo == 0x01 || m.tipo == 0x03) r.p = r.leer(4);  // ALL_HEADERS
    if (m.tipo == 0x01) {
        p.tipo = PeticionTds::Tipo::lote;
        // The rest of the batch is UTF-16 text; std::min keeps a block length that runs past the
        // end from throwing.
        p.texto = utf16_a_utf8(m.datos.substr(std::min(r.p, m.datos.size())));
        return p;
    }
    if (m.tipo != 0x03) return p;
    p.tipo = PeticionTds::Tipo::rpc;
    const auto largo = r.leer(2);
    // A name length of 0xFFFF means a number follows, kept as "#" plus the number, so 7 gives
    // "#7". Otherwise the name is largo UTF-16 characters.
    p.procedimiento = largo == 0xFFFF ? "#" + std::to_string(r.leer(2)) : utf16_a_utf8(r.trozo(2 * largo));
    r.leer(2);  // option flags
    // Each parameter is a name length in characters, the name, a status byte and a type byte, and
    // they continue until the data ends.
    while (r.ok && r.p < m.datos.size()) {
        ParametroTds a;
        a.nombre = utf16_a_utf8(r.trozo(2 * r.leer(1)));
        r.leer(1);  // status
        a.tipo = static_cast<std::uint8_t>(r.leer(1));
        switch (a.tipo) {
            case 0xE7: case 0xEF: case 0xA7: case 0xAF: case 0x63: case 0x23:
                a.valor = leer_texto_parametro(r, a.tipo, a.largo_maximo);
                break;
            // Reads the declared size, then the actual size. Size 0 is null and leaves valor
            // unset; otherwise that many little-endian bytes become decimal text.
            case 0x26: {  // INTN
                a.largo_maximo = static_cast<std::uint32_t>(r.leer(1));
                const auto n = r.leer(1);
                if (n > 0) a.valor = std::to_string(static_cast<std::int64_t>(r.leer(n)));
                break;
            }
            // An unknown type is kept with only its name and type, and reading stops there, since
            // its value's length cannot be told.
            default:
                p.parametros.push_back(a);
                return p;
        }
        // A parameter cut short by the end of the data is dropped.
        if (!r.ok) break;
        p.parametros.push_back(std::move(a));
    }
    return p;
}

std::string respuesta_prelogin(bool cifrado) {
    // Options: VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, then their data.
    const std::array<std::pair<std::uint8_t, std::string>, 5> opciones{{
        {0x00, std::string("\x10\x00\x03\xE8\x00\x00", 6)},
        {0x01, std::string(1, cifrado ? '\x01' : '\x02')},
        {0x02, std::string(1, '\0')},
        {0x03, std::string(4, '\0')},
        {0x04, std::string(1, '\0')},
    }};
    std::string cab;
    std::string datos;
    // Each option entry is 5 bytes: the option, a 2-byte big-endian offset and a 2-byte big-endian
    // length. The table ends with 0xFF, so the values start at 5 × 5 + 1 = 26: VERSION at 26 for 6
    // bytes, ENCRYPTION at 32 (1 with cifrado, 2 otherwise), INSTOPT at 33, THREADID at 34 for 4
    // bytes, and MARS at 38.
    std::size_t desde = opciones.size() * 5 + 1;
    for (const auto& [tipo, valor] : opciones) {
        cab += static_cast<char>(tipo);
        cab += static_cast<char>((desde + datos.size()) >> 8);
        cab += static_cast<char>((desde + datos.size()) & 0xFF);
        cab += static_cast<char>(valor.size() >> 8);
        cab += static_cast<char>(valor.size() & 0xFF);
        datos += valor;
    }
    return cab + '\xFF' + datos;
}

}  // namespace

// Shared by the accepting thread, one thread per connection and the public methods. The logs,
// counters, tls, abiertas and parar change only under m; opciones and the descriptors are set
// before any thread starts.
struct ServidorTds::Estado {
    OpcionesTds opciones;
    int escucha = -1;
    // A pipe whose read end every poll watches. The destructor writes one byte that nobody reads,
    // so the pipe stays readable and every later poll sees the stop at once.
    std::array<int, 2> parada{-1, -1};
    std::uint16_t puerto = 0;
    mutable std::mutex m;
    std::vector<int> abiertas;  // connections being served
    // Threads are joined only by the destructor, so one per connection accumulates for the
    // server's lifetime.
    std::vector<std::thread> atendiendo;
    bool parar = false;
    std::vector<LoginTds> logins;
    std::vector<PeticionTds> peticiones;
    // Counts accepted connections and never decreases.
    std::size_t conexiones = 0;
    bool tls = false;
    std::thread hilo;

    // Waits for the connection to have something, or for the stop; false on the stop.
    bool esperar(int fd, int ms) {
        // Both a timeout and data on fd return true; only readiness of the stop pipe returns
        // false. Callers must still read fd to learn whether the client has gone.
        std::array<pollfd, 2> ps{{{fd, POLLIN, 0}, {parada[0], POLLIN, 0}}};
        ::poll(ps.data(), ps.size(), ms);
        return ps[1].revents == 0;
    }

    // Waits `ms`, reading and dropping whatever the client sends meanwhile; false on the stop or once
    // the client is gone.
    bool esperar_sin_leer(int fd, int ms) {
        // Uses a deadline, so time spent draining input counts toward ms. A recv that returns 0
        // means the client hung up.
        const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (auto ahora = std::chrono::steady_clock::now(); ahora < fin; ahora = std::chrono::steady_clock::now()) {
            const auto resto = std::chrono::ceil<std::chrono::milliseconds>(fin - ahora).count();
            if (!esperar(fd, static_cast<int>(resto))) return false;
            std::array<pollfd, 1> p{{{fd, POLLIN, 0}}};
            if (::poll(p.data(), 1, 0) > 0) {
                char b[512];
                if (::recv(fd, b, sizeof b, 0) <= 0) return false;
            }
        }
        return true;
    }

    // Reads whatever the client sends until it hangs up or the server stops.
    void escuchar_hasta_el_final(int fd) {
        // With no timeout, each wake is data, a hang-up or the stop; a recv of 0 or an error ends
        // the loop.
        while (esperar(fd, -1)) {
            char b[512];
            if (::recv(fd, b, sizeof b, 0) <= 0) return;
        }
    }

    // A packet header that promises more, then a byte now and then: each wait of the client ends in
    // time, the whole answer never does.
    void gotear(Canal& c, int fd) {
        // Sends this header once. After it, a zero byte goes out every opciones.goteo while input
        // is drained, until the stop, a departed client or a failed write.
        const std::string cab("\x04\x01\x10\x00\x00\x37\x01\x00", 8);
        if (!c.escribir(cab)) return;
        const int ms = static_cast<int>(opciones.goteo.count());
        for (;;) {
            if (!esperar(fd, ms)) return;
            std::array<pollfd, 1> p{{{fd, POLLIN, 0}}};
            if (::poll(p.data(), 1, 0) > 0) {
                char b[512];
                if (::recv(fd, b, sizeof b, 0) <= 0) return;
            }
            if (!c.escribir(std::string(1, '\0'))) return;
        }
    }

    void atender_peticiones(Canal& c, int fd) {
        // Each request is logged before any conduct or answer applies, so a test sees it even when
        // the connection then falls silent or trickles.
        while (auto pedido = leer_mensaje(c)) {
            PeticionTds p = leer_peticion(*pedido);
            {
                std::lock_guard l(m);
                peticiones.push_back(p);
            }
            if (opciones.conducta == OpcionesTds::Conducta::callado_tras_login) {
                // Nothing more is read: under TLS the connection's end is what the client's
                // hanging up shows.
                escuchar_hasta_el_final(fd);
                return;
            }
            if (opciones.conducta == OpcionesTds::Conducta::goteo_tras_login) {
                gotear(c, fd);
                return;
            }
            // Without a responder the answer is an empty RespuestaTds: no columns and no error,
            // just the closing done.
            const RespuestaTds r = opciones.responder ? opciones.responder(p) : RespuestaTds{};
            // callar listens until the end, and pausa waits one goteo interval. colgar shuts both
            // directions so the client sees the close, and the false that enviar_respuesta then
            // returns ends this connection.
            const AlCorte al_corte{[this, fd] { escuchar_hasta_el_final(fd); },
                                   [this, fd] { return esperar_sin_leer(fd, static_cast<int>(opciones.goteo.count())); },
                                   [fd] { ::shutdown(fd, SHUT_RDWR); }};
            if (!enviar_respuesta(c, p, r, al_corte)) return;
        }
    }

    void atender(int fd) {
        // The order is fixed: pre-login (type 0x12), optional TLS, login (0x10), then requests.
        // The silent and trickling conducts act before the pre-login answer, so such a client
        // never gets past it.
        Canal c{fd};
        auto prelogin = leer_mensaje(c);
        if (!prelogin || prelogin->tipo != 0x12) return;
        if (opciones.conducta == OpcionesTds::Conducta::callado) {
            escuchar_hasta_el_final(fd);
            return;
        }
        if (opciones.conducta == OpcionesTds::Conducta::goteo) {
            gotear(c, fd);
            return;
        }
        if (!enviar_mensaje(c, 0x04, respuesta_prelogin(opciones.cifrado))) return;
        if (opciones.cifrado) {
            // From here on every read and write goes through TLS, and a failed handshake ends the
            // connection.
            c.ssl = negociar_tls(c);
            if (c.ssl == nullptr) return;
            std::lock_guard l(m);
            tls = true;
        }
        auto login = leer_mensaje(c);
        if (login && login->tipo == 0x10) {
            // The login is logged before opciones.login decides, so a rejected login is recorded
            // too. A rejection is still answered, and then the connection ends.
            LoginTds datos = leer_login(login->datos);
            {
                std::lock_guard l(m);
                logins.push_back(datos);
            }
            const auto rechazo = opciones.login ? opciones.login(datos) : std::nullopt;
            if (opciones.conducta == OpcionesTds::Conducta::callado_en_login) {
                escuchar_hasta_el_final(fd);
            } else if (opciones.conducta == OpcionesTds::Conducta::goteo_en_login) {
                // Whole and valid, but slow: each byte well within any wait of the client's.
                CorteTds corte{CorteTds::Donde::en_columnas, 0, CorteTds::Luego::gotear};
                // A cut at 0 with gotear sends the first packet's header at once and trickles
                // every later byte of the login answer, one per goteo interval. Requests after it
                // are answered at normal speed.
                const AlCorte al_corte{{}, [this, fd] { return esperar_sin_leer(fd, static_cast<int>(opciones.goteo.count())); }, {}};
                EnvioTds envio(c, 0x04, &corte, &al_corte);
                envio.cortar_en(0);
                if (envio.anadir(respuesta_login(datos, rechazo)) && envio.terminar() && !rechazo) atender_peticiones(c, fd);
            } else if (enviar_mensaje(c, 0x04, respuesta_login(datos, rechazo)) && !rechazo) {
                atender_peticiones(c, fd);
            }
        }
        // The socket itself is closed by the thread body in bucle after this returns, once its
        // descriptor has left abiertas.
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
    }

    // Accepts until the stop pipe is readable or poll fails; a failed accept just loops.
    void bucle() {
        for (;;) {
            std::array<pollfd, 2> ps{{{escucha, POLLIN, 0}, {parada[0], POLLIN, 0}}};
            if (::poll(ps.data(), ps.size(), -1) < 0 || ps[1].revents != 0) return;
            const int fd = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Checked under m because the destructor sets parar there before shutting the open
            // connections down. A connection accepted after that would never be shut down, and
            // joining its thread could hang.
            std::lock_guard l(m);
            if (parar) {
                ::close(fd);
                return;
            }
            abiertas.push_back(fd);
            ++conexiones;
            atendiendo.emplace_back([this, fd] {
                atender(fd);
                // The descriptor leaves abiertas under m before it is closed, so the destructor
                // never shuts down a number that is already closed and possibly reused.
                std::lock_guard g(m);
                std::erase(abiertas, fd);
                ::close(fd);
            });
        }
    }
};

// Binds loopback on opciones.puerto; 0 lets the system choose, and getsockname reads back the port
// chosen. Any failed step throws before the thread starts.
ServidorTds::ServidorTds(OpcionesTds opciones) : estado_(std::make_shared<Estado>()) {
    estado_->opciones = std::move(opciones);
    estado_->escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int uno = 1;
    ::setsockopt(estado_->escucha, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(estado_->opciones.puerto);
    socklen_t l = sizeof a;
    if (::bind(estado_->escucha, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(estado_->escucha, 64) != 0 ||
        ::getsockname(estado_->escucha, reinterpret_cast<sockaddr*>(&a), &l) != 0 ||
        ::pipe2(estado_->parada.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("tds de prueba: no se pudo escuchar");
    }
    estado_->puerto = ntohs(a.sin_port);
    // TLS writes go through write(2): a client that hangs up must not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // Builds the TLS context on the test's thread, so the key exists before any client connects
    // and a certificate failure throws from here.
    contexto_tls();
    // The thread gets a raw Estado pointer; estado_ keeps the object alive until the destructor
    // has joined every thread.
    estado_->hilo = std::thread([e = estado_.get()] { e->bucle(); });
}

ServidorTds::~ServidorTds() {
    {
        // The order matters. parar and the shutdown of open connections come first, so threads
        // blocked in a read wake with an error. The pipe byte then wakes the accepting thread and
        // every poll, and only then are the threads joined.
        std::lock_guard l(estado_->m);
        estado_->parar = true;
        for (int fd : estado_->abiertas) ::shutdown(fd, SHUT_RDWR);
    }
    (void)!::write(estado_->parada[1], "x", 1);
    estado_->hilo.join();
    // No new connection after the accepting thread: these are all there will be.
    for (auto& h : estado_->atendiendo) h.join();
    ::close(estado_->escucha);
    ::close(estado_->parada[0]);
    ::close(estado_->parada[1]);
}

// Fixed once the constructor returns, so no lock is needed.
std::uint16_t ServidorTds::puerto() const { return estado_->puerto; }

// Each accessor returns a copy taken under m, so a test can read while connections are still being
// served.
std::vector<LoginTds> ServidorTds::logins() const {
    std::lock_guard l(estado_->m);
    return estado_->logins;
}

std::vector<PeticionTds> ServidorTds::peticiones() const {
    std::lock_guard l(estado_->m);
    return estado_->peticiones;
}

std::size_t ServidorTds::conexiones() const {
    std::lock_guard l(estado_->m);
    return estado_->conexiones;
}

bool ServidorTds::tls_negociado() const {
    std::lock_guard l(estado_->m);
    return estado_->tls;
}

// --- Browser service ------------------------------------------------------------------------------------

struct NavegadorPrueba::Estado {
    // Set before the thread starts, as callado is, so the thread reads both without m.
    std::vector<Instancia> instancias;
    bool callado = false;
    int fd = -1;
    std::array<int, 2> parada{-1, -1};
    mutable std::mutex m;
    std::vector<std::string> preguntas;
    std::thread hilo;

    // Lowers both sides so instance names match whatever their letter case.
    static std::string minusculas(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // A datagram is a question when it starts with byte 4 and has at least one more byte. The name
    // runs to the first NUL or the datagram's end. Every question is logged, even when callado
    // suppresses the answers.
    void bucle() {
        for (;;) {
            std::array<pollfd, 2> ps{{{fd, POLLIN, 0}, {parada[0], POLLIN, 0}}};
            if (::poll(ps.data(), ps.size(), -1) < 0 || ps[1].revents != 0) return;
            std::array<char, 2048> b{};
            sockaddr_storage de{};
            socklen_t l = sizeof de;
            const ssize_t n = ::recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&de), &l);
            if (n < 2 || b[0] != '\x04') continue;
            const std::string nombre(b.data() + 1, ::strnlen(b.data() + 1, static_cast<std::size_t>(n) - 1));
            {
                std::lock_guard g(m);
                preguntas.push_back(nombre);
            }
            if (callado) continue;
            for (const auto& i : instancias) {
                // Each instance whose name matches gets its own reply, so two entries with one
                // name send two replies. A reply is byte 5, the text's length in 2 little-endian
                // bytes, then the text. For example, instance "A" on port 1500 gives a text ending
                // in "InstanceName;A;" … ";tcp;1500;;".
                if (minusculas(i.nombre) != minusculas(nombre)) continue;
                const std::string datos = "ServerName;PRUEBA;InstanceName;" + i.nombre +
                                          ";IsClustered;No;Version;16.0.1000.6;tcp;" + std::to_string(i.puerto) + ";;";
                std::string r(1, '\x05');
                r += static_cast<char>(datos.size() & 0xFF);
                r += static_cast<char>(datos.size() >> 8);
                r += datos;
                ::sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&de), l);
            }
        }
    }
};

// Binds the fixed UDP port 1434 on loopback; when the bind fails, the constructor throws with
// errno's text.
NavegadorPrueba::NavegadorPrueba(std::vector<Instancia> instancias, bool callado)
    : estado_(std::make_shared<Estado>()) {
    estado_->instancias = std::move(instancias);
    estado_->callado = callado;
    estado_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int uno = 1;
    ::setsockopt(estado_->fd, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(1434);
    if (::bind(estado_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::pipe2(estado_->parada.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("navegador de prueba: UDP 1434: ") + std::strerror(errno));
    }
    estado_->hilo = std::thread([e = estado_.get()] { e->bucle(); });
}

// One pipe byte wakes the thread's poll, and the thread is joined before its descriptors are
// closed.
NavegadorPrueba::~NavegadorPrueba() {
    (void)!::write(estado_->parada[1], "x", 1);
    estado_->hilo.join();
    ::close(estado_->fd);
    ::close(estado_->parada[0]);
    ::close(estado_->parada[1]);
}

// A copy of every instance name asked for, in arrival order.
std::vector<std::string> NavegadorPrueba::preguntas() const {
    std::lock_guard l(estado_->m);
    return estado_->preguntas;
}

}  // namespace quendra::pruebas
