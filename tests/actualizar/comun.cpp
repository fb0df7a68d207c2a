/*
 * Test helpers for updates that run minisign and openssl as child processes to make keys,
 * signatures and a private certificate authority, and that build manifests and ZIP packages on
 * disk. Keys from crear_claves feed firmar, whose output and the public key reach tests as base64
 * of the files minisign writes. crear_material_tls produces the certificate and key that
 * DescargasHttps loads. The server's path table and request log are shared between the test thread
 * (servir, peticiones) and the server thread, always under Interno's mutex.
 */
#include "comun.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include "soporte/escucha.h"
#include <openssl/evp.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "acciones/actualizar/manifiesto.h"
#include "plataforma/procesos.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {
namespace {

// Runs a tool to completion within one minute; failing to start or a non-zero exit fails the test,
// showing the tool's stderr and stdout.
void ejecutar(const std::string& programa, std::vector<std::string> argumentos) {
    OrdenPrograma o;
    o.programa = programa;
    o.argumentos = std::move(argumentos);
    o.limite = std::chrono::minutes(1);
    const auto r = ejecutar_programa(o);
    ASSERT_TRUE(r.has_value()) << programa << ": " << r.error();
    ASSERT_EQ(r->codigo, 0) << programa << ": " << r->errores << r->salida;
}

}  // namespace

std::string base64_de(std::string_view bytes) {
    // Sized for 4 characters per started group of 3 bytes, plus the NUL that EVP_EncodeBlock
    // writes: 5 bytes give 2 groups, 8 characters and 9 allocated; n is 8, so the resize drops the
    // NUL.
    std::string r(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    r.resize(static_cast<std::size_t>(n));
    return r;
}

ClavesMinisign crear_claves(const std::filesystem::path& carpeta, const std::string& nombre) {
    std::filesystem::create_directories(carpeta);
    ClavesMinisign c;
    c.secreta = carpeta / (nombre + ".key");
    const auto publica = carpeta / (nombre + ".pub");
    // -W leaves the key without a password so signing never prompts; -f overwrites keys left in
    // the folder by an earlier run.
    ejecutar("minisign", {"-G", "-f", "-W", "-p", publica.string(), "-s", c.secreta.string()});
    // The whole .pub file is encoded, not just the key line inside it.
    c.publica = base64_de(leer_fichero(publica));
    return c;
}

std::string firmar(const ClavesMinisign& claves, const std::filesystem::path& fichero, bool legado,
                   const std::optional<std::string>& comentario) {
    const auto firma = fichero.string() + ".minisig";
    std::vector<std::string> a = {"-S", "-s", claves.secreta.string(), "-m", fichero.string(), "-x", firma};
    // -t replaces minisign's own trusted comment.
    if (comentario) a.insert(a.end(), {"-t", *comentario});
    // Inserted right after -S, so the legacy flag belongs to the signing command.
    if (legado) a.insert(a.begin() + 1, "-l");
    ejecutar("minisign", a);
    return base64_de(leer_fichero(firma));
}

std::string nombre_paquete_prueba(const std::string& version) {
    // For version 0.2.53 this gives "quendra-link-0.2.53-<platform>.zip", the same name firmar's
    // trusted comment records when the file is written under it.
    return "quendra-link-" + version + "-" + std::string(plataforma_actualizacion()) + ".zip";
}

std::string manifiesto_comun(const std::string& version, const std::string& url, const std::string& firma) {
    return nlohmann::json{{"version", version},
                          {"notes", "Correcciones"},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms", {{std::string(plataforma_actualizacion()), {{"signature", firma}, {"url", url}}}}}}
        .dump();
}

MaterialTls crear_material_tls(const std::filesystem::path& carpeta) {
    std::filesystem::create_directories(carpeta);
    MaterialTls m{carpeta / "ca.pem", carpeta / "servidor.pem", carpeta / "servidor.key"};
    const auto clave_ca = (carpeta / "ca.key").string();
    const auto peticion = (carpeta / "servidor.csr").string();
    const auto extension = carpeta / "ext.cnf";
    // Both loopback addresses are in subjectAltName, which TLS clients check when the server is
    // reached by IP.
    escribir_fichero(extension, "subjectAltName=IP:127.0.0.2,IP:127.0.0.1\n");
    // A self-signed P-256 CA, valid two days, with an unencrypted key (-nodes) so later commands
    // need no passphrase.
    ejecutar("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", clave_ca, "-out", m.autoridad.string(), "-days", "2", "-subj", "/CN=CA de prueba"});
    ejecutar("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                         m.clave.string(), "-out", peticion, "-subj", "/CN=127.0.0.2"});
    // -CAcreateserial writes a serial file beside the CA, since none exists yet.
    ejecutar("openssl", {"x509", "-req", "-in", peticion, "-CA", m.autoridad.string(), "-CAkey", clave_ca,
                         "-CAcreateserial", "-out", m.certificado.string(), "-days", "2", "-extfile",
                         extension.string()});
    return m;
}

// ficheros maps a request path to its body and whether to send it with a length; peticiones logs
// every GET path, including those answered 404.
struct DescargasHttps::Interno {
    httplib::SSLServer servidor;
    int puerto = 0;
    std::thread hilo;
    mutable std::mutex mutex;
    std::map<std::string, std::pair<std::string, bool>> ficheros;
    std::vector<std::string> peticiones;

    explicit Interno(const MaterialTls& tls) : servidor(tls.certificado.c_str(), tls.clave.c_str()) {}
};

DescargasHttps::DescargasHttps(const MaterialTls& tls) : interno_(std::make_unique<Interno>(tls)) {
    Interno& i = *interno_;
    // Capturing Interno by reference holds because the destructor stops and joins the server
    // thread before interno_ is freed.
    i.servidor.Get(".*", [&i](const httplib::Request& pet, httplib::Response& res) {
        std::pair<std::string, bool> f;
        {
            std::lock_guard l(i.mutex);
            // The entry is copied under the lock and sent after it is released, so a slow client
            // never blocks servir.
            i.peticiones.push_back(pet.path);
            const auto it = i.ficheros.find(pet.path);
            if (it == i.ficheros.end()) {
                res.status = 404;
                return;
            }
            f = it->second;
        }
        // With a length the body goes out in one response with Content-Length; without one, in
        // 4096-byte chunks, e.g. 10000 bytes as 4096, 4096 and 1808, then done.
        if (f.second) {
            res.set_content(f.first, "application/octet-stream");
            return;
        }
        // Shared because the provider runs after the handler has returned.
        auto cuerpo = std::make_shared<std::string>(std::move(f.first));
        res.set_chunked_content_provider("application/octet-stream", [cuerpo](std::size_t desde, httplib::DataSink& s) {
            if (desde < cuerpo->size()) {
                s.write(cuerpo->data() + desde, std::min<std::size_t>(4096, cuerpo->size() - desde));
            } else {
                s.done();
            }
            return true;
        });
    });
    // Bound and listening here: connections wait in the backlog until the thread accepts them.
    i.puerto = i.servidor.bind_to_any_port("127.0.0.2");
    i.hilo = pruebas::escuchar_en_hilo(i.servidor);
}

DescargasHttps::~DescargasHttps() {
    // stop must come first: the listening loop only returns once stopped, so joining first would
    // never end.
    interno_->servidor.stop();
    if (interno_->hilo.joinable()) interno_->hilo.join();
}

std::string DescargasHttps::base() const { return "https://127.0.0.2:" + std::to_string(interno_->puerto); }

void DescargasHttps::servir(const std::string& ruta, std::string contenido, bool con_longitud) {
    std::lock_guard l(interno_->mutex);
    interno_->ficheros[ruta] = {std::move(contenido), con_longitud};
}

std::vector<std::string> DescargasHttps::peticiones() const {
    std::lock_guard l(interno_->mutex);
    return interno_->peticiones;
}

void crear_zip(const std::filesystem::path& ruta, const std::vector<EntradaZip>& entradas) {
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    std::vector<std::unique_ptr<std::string>> vivos;
    for (const auto& e : entradas) {
        zip_int64_t i;
        // A name ending in '/' is added as a directory entry with no data.
        if (!e.nombre.empty() && e.nombre.back() == '/') {
            i = zip_dir_add(z, e.nombre.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The source reads the bytes when the archive is written; they live until then.
            const std::string& datos = *vivos.emplace_back(std::make_unique<std::string>(e.contenido));
            zip_source_t* s = zip_source_buffer(z, datos.data(), datos.size(), 0);
            i = zip_file_add(z, e.nombre.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(i, 0) << zip_strerror(z);
        // The Unix mode goes in the high 16 bits of the external attributes, e.g. 0100755 << 16.
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.modo) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string paquete_con_marca(const std::filesystem::path& carpeta, const std::string& version,
                              const std::filesystem::path& marca) {
    std::filesystem::create_directories(carpeta);
    const auto ruta = carpeta / nombre_paquete_prueba(version);
    // The script writes the marker under a .tmp name and renames it, so a test polling for the
    // marker never reads it half-written.
    crear_zip(ruta, {{"quendra-link", "#!/bin/sh\necho \"$@\" > '" + marca.string() + ".tmp' && mv '" +
                                          marca.string() + ".tmp' '" + marca.string() + "'\n",
                      0100755},
                     {"quendra-dazo", "#!/bin/sh\necho " + version + "\n", 0100755},
                     {"lib/", "", 040755},
                     {"lib/datos.txt", "version " + version + "\n"}});
    // The bytes are read back from the written archive, the same bytes that are signed and served.
    return leer_fichero(ruta);
}

}  // namespace quendra::pruebas
