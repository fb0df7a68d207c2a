// Installing a tool package against a local https server with a test CA: the size and digest
// checks, the entry paths, the program written last, the events in order, a stalled body, two
// installations at once, the start-up run, and this system's answer naming its own packages.

#include <httplib.h>

#include "soporte/escucha.h"
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "acciones/herramientas/instalacion.h"
#include "actualizar/comun.h"
#include "comun.h"
#include "registros/escritor.h"
#include "registros/eventos.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/corte.h"
#include "soporte/zip_hostil.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using Respuesta = std::expected<std::string, std::string>;

std::string sha256(std::string_view datos) {
    unsigned char r[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(datos.data(), datos.size(), r, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[r[i] >> 4];
        hex += kHex[r[i] & 0x0F];
    }
    return hex;
}

// How the server answers a package.
enum class Forma { ConLongitud, SinLongitud, Estancado, NoEncontrado };

// The maker's download area on 127.0.0.1: each archive by name, in the chosen form; a gate may
// hold the answers until the test opens it.
class DescargasHerramientas final {
public:
    explicit DescargasHerramientas(const MaterialTls& tls) : servidor_(tls.certificado.c_str(), tls.clave.c_str()) {
        servidor_.Get("/descargas/herramientas/(.*)", [this](const httplib::Request& q, httplib::Response& r) {
            std::unique_lock l(mutex_);
            pedidos_.push_back(q.matches[1]);
            ++llegadas_;
            cambio_.notify_all();
            cambio_.wait(l, [this] { return !cerrada_ || fin_; });
            const auto it = ficheros_.find(q.matches[1]);
            if (it == ficheros_.end() || it->second.second == Forma::NoEncontrado) {
                r.status = 404;
                return;
            }
            auto cuerpo = std::make_shared<std::string>(it->second.first);
            const Forma forma = it->second.second;
            if (forma == Forma::ConLongitud) return r.set_content(*cuerpo, "application/zip");
            r.set_chunked_content_provider("application/zip", [this, cuerpo, forma](std::size_t desde,
                                                                                    httplib::DataSink& s) {
                const std::size_t mitad = cuerpo->size() / 2;
                if (forma == Forma::Estancado && desde >= mitad) {
                    // Silence until the test ends: only the read limit can end the download.
                    std::unique_lock l(mutex_);
                    cambio_.wait(l, [this] { return fin_; });
                    return false;
                }
                const std::size_t hasta = forma == Forma::Estancado ? mitad : cuerpo->size();
                if (desde >= hasta) {
                    s.done();
                    return true;
                }
                return s.write(cuerpo->data() + desde, std::min<std::size_t>(1000, hasta - desde));
            });
        });
        puerto_ = servidor_.bind_to_any_port("127.0.0.1");
        hilo_ = pruebas::escuchar_en_hilo(servidor_);
    }
    ~DescargasHerramientas() {
        {
            std::lock_guard l(mutex_);
            fin_ = true;
        }
        cambio_.notify_all();
        servidor_.stop();
        hilo_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(puerto_) + "/descargas/herramientas/"; }
    void servir(const std::string& nombre, std::string contenido, Forma forma = Forma::ConLongitud) {
        std::lock_guard l(mutex_);
        ficheros_[nombre] = {std::move(contenido), forma};
    }
    std::vector<std::string> pedidos() const {
        std::lock_guard l(mutex_);
        return pedidos_;
    }
    void cerrar_puerta() {
        std::lock_guard l(mutex_);
        cerrada_ = true;
    }
    void abrir_puerta() {
        {
            std::lock_guard l(mutex_);
            cerrada_ = false;
        }
        cambio_.notify_all();
    }
    void esperar_llegadas(int n) {
        std::unique_lock l(mutex_);
        cambio_.wait(l, [&] { return llegadas_ >= n; });
    }

private:
    httplib::SSLServer servidor_;
    std::thread hilo_;
    int puerto_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cambio_;
    std::map<std::string, std::pair<std::string, Forma>> ficheros_;
    std::vector<std::string> pedidos_;
    int llegadas_ = 0;
    bool cerrada_ = false;
    bool fin_ = false;
};

class Instalacion : public ConHerramientas {
protected:
    Instalacion() : tls(crear_material_tls(entorno.raiz() / "tls")), descargas(tls) {}

    fs::path carpeta() const { return entorno.raiz() / "herramientas"; }
    fs::path parte() const { return carpeta() / "_descargas" / "poppler.zip.part"; }

    // A package "poppler" whose program is "poppler/bin/pdftotext", served as `zip` with `entradas`.
    void publicar(const std::vector<EntradaZip>& entradas, Forma forma = Forma::ConLongitud) {
        crear_zip(entorno.raiz() / "p.zip", entradas);
        archivo = leer_fichero(entorno.raiz() / "p.zip");
        digesto = sha256(archivo);
        paquetes = {PaqueteHerramienta{"poppler", "Poppler de prueba", "poppler.zip", digesto, "poppler/bin/pdftotext",
                                       archivo.size()}};
        descargas.servir("poppler.zip", archivo, forma);
    }

    OpcionesInstalacionHerramientas opciones() {
        OpcionesInstalacionHerramientas o;
        o.paquetes = paquetes;
        o.url_base = descargas.base();
        o.dominio = "127.0.0.1";
        o.carpeta = carpeta();
        o.autoridades_tls = tls.autoridad;
        o.paquetes_del_sistema = false;
        o.instalada = [this](std::string_view id) {
            for (const auto& p : paquetes) {
                if (p.id == id) return fs::exists(carpeta() / p.exe);
            }
            return false;
        };
        return o;
    }

    std::future<Respuesta> lanzar(const std::string& id, OpcionesInstalacionHerramientas o) {
        auto promesa = std::make_shared<std::promise<Respuesta>>();
        auto f = promesa->get_future();
        instalar_herramienta(app, id, std::move(o), [promesa](Respuesta r) { promesa->set_value(std::move(r)); });
        return f;
    }
    Respuesta instalar(const std::string& id = "poppler") { return lanzar(id, opciones()).get(); }

    std::vector<std::string> fases() const {
        std::vector<std::string> r;
        for (const auto& e : app.eventos()) {
            EXPECT_EQ(e.evento, "herramientas-progreso");
            EXPECT_EQ(e.ventana, std::nullopt);
            r.push_back(e.carga_json);
        }
        return r;
    }
    std::string fase(const std::string& f, std::uint64_t hecho) const {
        return a_json(ProgresoHerramienta{"poppler", f, hecho, paquetes.front().tam});
    }

    MaterialTls tls;
    DescargasHerramientas descargas;
    std::string archivo;
    std::string digesto;
    std::vector<PaqueteHerramienta> paquetes;
    AplicacionPrueba app{entorno.config() / "com.quendra.desktop", OpcionesRuntime{2, 4}};
};

const std::vector<EntradaZip> kBueno = {
    {"poppler/", ""},
    {"poppler/bin/pdftotext", "programa"},
    {"poppler/bin/leeme.txt", "hola"},
    {"poppler\\share\\datos", "datos"},  // "\" separates too
    {"poppler/x/../bin/extra", "extra"},  // down and back up again stays inside
};

TEST_F(Instalacion, UnPaqueteBuenoSeInstalaConSusEventos) {
    publicar(kBueno);
    escribir_fichero(parte(), "restos de otra vez");
    escribir_fichero(carpeta() / "poppler/bin/leeme.txt", "viejo");
    ASSERT_EQ(instalar(), Respuesta("Poppler de prueba: 4 ficheros"));
    EXPECT_EQ(leer_fichero(carpeta() / "poppler/bin/pdftotext"), "programa");
    EXPECT_EQ(leer_fichero(carpeta() / "poppler/bin/leeme.txt"), "hola");  // replaced
    EXPECT_EQ(leer_fichero(carpeta() / "poppler/share/datos"), "datos");
    EXPECT_EQ(leer_fichero(carpeta() / "poppler/bin/extra"), "extra");
    EXPECT_NE(fs::status(carpeta() / "poppler/bin/pdftotext").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(parte()));

    // "descargando" from 0 and after every piece, then "comprobando", then "instalando".
    const auto f = fases();
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f.front(), fase("descargando", 0));
    std::uint64_t previo = 0;
    for (std::size_t i = 1; i + 2 < f.size(); ++i) {
        const auto p = nlohmann::json::parse(f[i]);
        const auto hecho = p.at("hecho").get<std::uint64_t>();
        EXPECT_EQ(f[i], fase("descargando", hecho));
        EXPECT_GT(hecho, previo);
        previo = hecho;
    }
    EXPECT_EQ(previo, archivo.size());
    EXPECT_EQ(f[f.size() - 2], fase("comprobando", archivo.size()));
    EXPECT_EQ(f.back(), fase("instalando", archivo.size()));

    // Installed now: nothing is fetched and nothing is sent.
    const auto eventos = app.eventos().size();
    EXPECT_EQ(instalar(), Respuesta("Poppler de prueba: ya instalado"));
    EXPECT_EQ(app.eventos().size(), eventos);
    EXPECT_EQ(descargas.pedidos().size(), 1u);
    EXPECT_EQ(instalar("Poppler"), Respuesta(std::unexpected("paquete desconocido")));
}

TEST_F(Instalacion, TamanoYDigestoDelPaquete) {
    publicar(kBueno);
    const std::string bueno = archivo;
    struct Caso {
        const char* nombre;
        std::string cuerpo;
        Forma forma;
        std::string error;
        std::vector<std::string> ultimas_fases;
    };
    std::string otro = bueno;
    otro.back() ^= 1;
    const std::vector<Caso> casos = {
        {"longitud declarada un byte corta", bueno.substr(1), Forma::ConLongitud,
         "el paquete del servidor no tiene el tamano esperado", {fase("descargando", 0)}},
        {"sin longitud y un byte de mas", bueno + "x", Forma::SinLongitud, "el paquete es mas grande de lo esperado", {}},
        {"sin longitud y un byte de menos", bueno.substr(1), Forma::SinLongitud,
         "el paquete poppler no tiene el tamano esperado", {fase("comprobando", bueno.size() - 1)}},
        {"otro digesto", otro, Forma::ConLongitud,
         "el paquete poppler no coincide con la firma esperada: se ha descartado", {fase("comprobando", bueno.size())}},
        {"no encontrado", bueno, Forma::NoEncontrado, "El servidor respondio 404 Not Found", {fase("descargando", 0)}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        descargas.servir("poppler.zip", c.cuerpo, c.forma);
        const auto antes = app.eventos().size();
        EXPECT_EQ(instalar(), Respuesta(std::unexpected(c.error)));
        EXPECT_FALSE(fs::exists(parte()));
        EXPECT_FALSE(fs::exists(carpeta() / "poppler"));
        const auto f = fases();
        ASSERT_GT(f.size(), antes);
        for (const auto& esperada : c.ultimas_fases) EXPECT_EQ(f.back(), esperada);
        if (c.ultimas_fases.empty()) {
            EXPECT_NE(f.back().find("\"descargando\""), std::string::npos);
        }
    }
}

TEST_F(Instalacion, RutasDeLasEntradas) {
    const std::pair<std::string, std::optional<std::string>> nombres[] = {
        {"a/../b", "b"},       {"a/./b//c", "a/b/c"}, {"a\\b", "a/b"},        {"a/b/", "a/b"},
        {"a/../../b", std::nullopt}, {"../b", std::nullopt}, {"\\x", std::nullopt}, {"/x", std::nullopt},
        {"C:x", std::nullopt}, {"c:/x", std::nullopt}, {"\\\\s\\x", std::nullopt}, {"a/..\\..\\b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& [nombre, ruta] : nombres) {
        const auto r = ruta_segura_entrada(nombre);
        EXPECT_EQ(r ? std::optional(r->string()) : std::nullopt, ruta) << nombre;
    }

    // One climbing entry refuses the whole package before anything is written.
    publicar({{"poppler/bin/pdftotext", "programa"}, {"a/../../fuera", "x"}});
    EXPECT_EQ(instalar(), Respuesta(std::unexpected("el paquete trae una ruta no permitida: a/../../fuera")));
    EXPECT_FALSE(fs::exists(carpeta() / "poppler"));
    EXPECT_FALSE(fs::exists(entorno.raiz() / "fuera"));
}

TEST_F(Instalacion, SinElProgramaNoCuentaComoInstalado) {
    // Unpacked, but without its program: the files stay, the package does not count.
    publicar({{"poppler/bin/leeme.txt", "hola"}});
    EXPECT_EQ(instalar(), Respuesta(std::unexpected("el paquete poppler no trae poppler/bin/pdftotext")));
    EXPECT_EQ(leer_fichero(carpeta() / "poppler/bin/leeme.txt"), "hola");

    // A package that fails on the way never leaves its program, even one listed first, nor an
    // earlier copy of it (a package counted missing for another of its tools, say).
    escribir_fichero(carpeta() / "poppler/bin/pdftotext", "viejo");
    publicar({{"poppler/bin/pdftotext", "programa"}, {"poppler/f", "fichero"}, {"poppler/f/g", "dentro de un fichero"}});
    auto o = opciones();
    o.instalada = [](std::string_view) { return false; };
    const auto r = lanzar("poppler", o).get();
    EXPECT_EQ(r, Respuesta(std::unexpected("Not a directory")));
    EXPECT_FALSE(fs::exists(carpeta() / "poppler/bin/pdftotext"));
}

TEST_F(Instalacion, CuerpoEstancadoYSinConexion) {
    publicar(kBueno, Forma::Estancado);
    // Only here a short read limit: the body stalls for good, and the limit is what ends it. Elsewhere
    // the product's limit stays, so that a slow machine cannot end a transfer a test holds back.
    auto estancado = opciones();
    estancado.limite_lectura = std::chrono::milliseconds(1000);
    const auto r = lanzar("poppler", estancado).get();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Error en la descarga: ")) << r.error();
    EXPECT_FALSE(fs::exists(parte()));

    auto o = opciones();
    o.url_base = "https://127.0.0.1:1/descargas/herramientas/";
    const auto sin = lanzar("poppler", o).get();
    ASSERT_FALSE(sin.has_value());
    EXPECT_TRUE(sin.error().starts_with("No se pudo conectar: ")) << sin.error();

    o = opciones();
    o.dominio = "quendra.example";
    EXPECT_EQ(lanzar("poppler", o).get(), Respuesta(std::unexpected("origen no permitido")));
    o.dominio = "127.0.0.1";
    o.carpeta = std::nullopt;
    EXPECT_EQ(lanzar("poppler", o).get(), Respuesta(std::unexpected("no se encuentra la carpeta de datos de Dazo")));
}

TEST_F(Instalacion, DosALaVez) {
    publicar(kBueno);
    descargas.cerrar_puerta();
    auto primera = lanzar("poppler", opciones());
    descargas.esperar_llegadas(1);
    // The second waits for its turn; by then the package is installed.
    auto segunda = lanzar("poppler", opciones());
    descargas.abrir_puerta();
    EXPECT_EQ(primera.get(), Respuesta("Poppler de prueba: 4 ficheros"));
    EXPECT_EQ(segunda.get(), Respuesta("Poppler de prueba: ya instalado"));
    EXPECT_EQ(descargas.pedidos(), std::vector<std::string>{"poppler.zip"});
    EXPECT_EQ(fases().back(), fase("instalando", archivo.size()));
}

TEST_F(Instalacion, AlArrancarSoloLasQueFaltanEnOrden) {
    const std::string ids[] = {"a", "b", "c", "d"}, zips[] = {"a.zip", "b.zip", "c.zip", "d.zip"},
                      exes[] = {"a/prog", "b/prog", "c/prog", "d/prog"};
    std::string archivos[4], digestos[4];
    for (std::size_t i = 0; i < 4; ++i) {
        crear_zip(entorno.raiz() / "p.zip", {{exes[i], ids[i]}});
        archivos[i] = leer_fichero(entorno.raiz() / "p.zip");
        digestos[i] = sha256(archivos[i]);
        paquetes.push_back({ids[i], ids[i], zips[i], digestos[i], exes[i], archivos[i].size()});
        // "c" is not there.
        descargas.servir(zips[i], archivos[i], i == 2 ? Forma::NoEncontrado : Forma::ConLongitud);
    }
    escribir_fichero(carpeta() / "a/prog", "ya estaba");
    // A last row already present: the run looks at it once the one before has answered.
    paquetes.push_back({"fin", "fin", "fin.zip", "", "fin", 1});
    escribir_fichero(carpeta() / "fin", "");
    std::promise<void> hecho;
    auto o = opciones();
    o.instalada = [this, previa = o.instalada, &hecho](std::string_view id) {
        if (id == "fin") hecho.set_value();
        return previa(id);
    };
    std::chrono::steady_clock::duration espera{};
    std::function<void()> tarea;
    herramientas_al_arrancar(app, [&](std::chrono::steady_clock::duration e, std::function<void()> f) {
        espera = e;
        tarea = std::move(f);
    }, o);
    EXPECT_EQ(espera, std::chrono::seconds(25));
    EXPECT_TRUE(descargas.pedidos().empty());
    tarea();
    hecho.get_future().get();
    // "a" was there; "c" failed and "d" was installed all the same.
    EXPECT_EQ(descargas.pedidos(), (std::vector<std::string>{"b.zip", "c.zip", "d.zip"}));
    EXPECT_EQ(leer_fichero(carpeta() / "a/prog"), "ya estaba");
    EXPECT_EQ(leer_fichero(carpeta() / "b/prog"), "b");
    EXPECT_EQ(leer_fichero(carpeta() / "d/prog"), "d");
}

TEST_F(Instalacion, EnEsteSistemaSeNombranSusPaquetes) {
    // The product's options: the published archives are not for this system.
    const std::pair<const char*, std::vector<const char*>> casos[] = {
        {"poppler", {"poppler-utils"}},
        {"xpdf", {"poppler-utils"}},
        {"imagemagick", {"imagemagick", "ghostscript"}},
        {"tesseract", {"tesseract-ocr", "tesseract-ocr-spa", "tesseract-ocr-cat"}},
    };
    for (const auto& [id, debian] : casos) {
        const auto r = lanzar(id, opciones_instalacion_herramientas()).get();
        ASSERT_FALSE(r.has_value()) << id;
        for (const char* p : debian) EXPECT_NE(r.error().find(p), std::string::npos) << id << ": " << r.error();
    }
    EXPECT_EQ(lanzar("im", opciones_instalacion_herramientas()).get(), Respuesta(std::unexpected("paquete desconocido")));
    escribir_fichero(entorno.raiz() / "pdftotext", "");
    entorno.poner("QEB_PDFTOTEXT_POPPLER", (entorno.raiz() / "pdftotext").string());
    EXPECT_EQ(lanzar("poppler", opciones_instalacion_herramientas()).get(),
              Respuesta("Poppler (lectura de texto de PDF con recorte): ya instalado"));
    EXPECT_TRUE(app.eventos().empty());
    EXPECT_TRUE(descargas.pedidos().empty());
}

// Unpacking on its own, for the kills: no server and no other thread in this process.
class DesempaquetadoHerramienta : public ConEntornoAislado {
protected:
    DesempaquetadoHerramienta() {
        crear_zip(zip, entradas);
        const std::string archivo = leer_fichero(zip);
        digesto = sha256(archivo);
        paquete = {"imagemagick", "ImageMagick de prueba", "im.zip", digesto, kPrograma, archivo.size()};
    }

    static constexpr const char* kPrograma = "ImageMagick/6.8.9/convert";
    const std::string gs = "gs/" + nombre_programa("gswin64c");
    // The locators' files first in the archive; a file large enough to take several writes.
    const std::vector<EntradaZip> entradas = {
        {gs, "ghostscript"},
        {kPrograma, "convert"},
        {"ImageMagick/6.8.9/lib/grande.dll", std::string(200000, 'd')},
        {"gs/lib/gs_init.ps", "init"},
        {"leeme.txt", "nuevo"},
    };
    fs::path zip = entorno.raiz() / "im.zip";
    fs::path carpeta = entorno.raiz() / "herramientas";
    std::string digesto;  // the row below only views it
    PaqueteHerramienta paquete;
};

// Every file is flushed under its temporary name and renamed into place; the files the locators look
// for (the program and Ghostscript's) come only after every other file is in place and its folder
// on the disk.
TEST_F(DesempaquetadoHerramienta, LoQueBuscanLosLocalizadoresLlegaElUltimo) {
    std::vector<std::pair<std::string, fs::path>> pasos;
    const auto r = verificar_y_desempaquetar(paquete, zip, carpeta, [&](std::string_view paso, const fs::path& ruta) {
        pasos.emplace_back(paso, ruta.lexically_relative(carpeta));
    });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, 5u);
    const auto indice = [&](const std::string& paso, const fs::path& ruta) {
        for (std::size_t i = 0; i < pasos.size(); ++i) {
            if (pasos[i].first == paso && pasos[i].second == ruta) return i;
        }
        ADD_FAILURE() << "sin " << paso << " " << ruta;
        return pasos.size();
    };
    std::size_t otros = 0;  // after the last of the other files and their folders
    for (const char* otro : {"ImageMagick/6.8.9/lib/grande.dll", "gs/lib/gs_init.ps", "leeme.txt"}) {
        otros = std::max(otros, indice("renombrar", otro));
    }
    for (const char* carpeta_otro : {"ImageMagick/6.8.9/lib", "gs/lib", "."}) {
        const std::size_t i = indice("sincronizar", carpeta_otro);
        EXPECT_GT(i, otros) << carpeta_otro;
        otros = std::max(otros, i);
    }
    for (const std::string& ultimo : {std::string(kPrograma), gs}) {
        EXPECT_GT(indice("renombrar", ultimo), otros) << ultimo;
    }
    // Each file reached the disk under its temporary name before it took its own.
    for (std::size_t i = 0; i < pasos.size(); ++i) {
        if (pasos[i].first != "renombrar") continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(pasos[i - 1].first, "sincronizar") << pasos[i].second;
        EXPECT_TRUE(pasos[i - 1].second.string().starts_with(pasos[i].second.string() + ".tmp-")) << pasos[i - 1].second;
    }
}

// Killed before each step of its unpacking over an older installation, then started again: the
// start-up clean-up leaves no temporary file, no file stands partial under its own name, and the
// package counts as installed only with all its files; the next installation completes it.
TEST_F(DesempaquetadoHerramienta, CortadoEnCadaPasoNoQuedaAMedias) {
    std::map<std::string, std::string> completo;
    for (const auto& e : entradas) completo[e.nombre] = e.contenido;
    std::size_t cortes = 0;
    for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE("corte " + std::to_string(n));
        fs::remove_all(carpeta);
        escribir_fichero(carpeta / "leeme.txt", "viejo");
        escribir_fichero(carpeta / kPrograma, "convert viejo");
        escribir_fichero(carpeta / gs, "ghostscript");
        const ResultadoCorte corte = cortar_en_paso(n, [&](const GanchoDisco& g) {
            return verificar_y_desempaquetar(paquete, zip, carpeta, g).has_value();
        });
        ASSERT_NE(corte, ResultadoCorte::fallido);

        limpiar_restos_herramientas(carpeta);
        for (const auto& [ruta, contenido] : arbol_de(carpeta)) {
            EXPECT_EQ(ruta.find(".tmp-"), std::string::npos) << ruta;
            if (ruta.ends_with('/')) continue;
            const bool viejo = ruta == "leeme.txt" && contenido == "viejo";
            EXPECT_TRUE(viejo || completo.at(ruta) == contenido) << ruta << " holds part of a file";
        }
        EXPECT_NE(leer_fichero(carpeta / kPrograma), "convert viejo") << "the old program never stays with new files";
        if (fs::exists(carpeta / kPrograma) && fs::exists(carpeta / gs)) {
            for (const auto& [ruta, contenido] : completo) EXPECT_EQ(leer_fichero(carpeta / ruta), contenido) << ruta;
        }
        // The next installation (the start-up run installs what is missing) completes it.
        ASSERT_TRUE(verificar_y_desempaquetar(paquete, zip, carpeta).has_value());
        for (const auto& [ruta, contenido] : completo) EXPECT_EQ(leer_fichero(carpeta / ruta), contenido) << ruta;
        if (corte == ResultadoCorte::terminado) break;
        ++cortes;
    }
    EXPECT_GT(cortes, 10u);
}

// A package whose directories the ZIP reader would read more than once, or that declares more
// entries than the bound, is refused before it is read even when its digest is the one expected;
// nothing is unpacked. The archive as it was written unpacks whole.
TEST_F(DesempaquetadoHerramienta, UnZipQueElLectorLeeriaDeMasSeRechazaAntesDeLeerlo) {
    const std::string sano = leer_fichero(zip);
    const auto casos = casos_zip_hostiles(sano, "el paquete no es un zip valido: ");
    for (const auto& [nombre, bytes, esperado] : casos) {
        fs::remove_all(carpeta);
        escribir_fichero(zip, bytes);
        digesto = sha256(bytes);
        paquete.sha256 = digesto;
        paquete.tam = bytes.size();
        const auto r = verificar_y_desempaquetar(paquete, zip, carpeta);
        if (esperado.empty()) {
            ASSERT_TRUE(r.has_value()) << nombre << ": " << r.error();
            EXPECT_EQ(*r, entradas.size()) << nombre;
            continue;
        }
        EXPECT_EQ(r ? "desempaquetado" : r.error(), esperado) << nombre;
        EXPECT_FALSE(fs::exists(carpeta)) << nombre;
    }
}

TEST(OrigenPermitido, SoloHttpsEnElDominio) {
    const std::pair<const char*, bool> casos[] = {
        {"https://quendra.example/x", true},
        {"https://docs.quendra.example/descargas/herramientas/im.zip", true},
        {"https://DOCS.Quendra.Example:8443/x", true},
        {"https://u:p@docs.quendra.example/x", true},
        {"https://quendra.example", true},
        {"https://quendra.example.evil/x", false},
        {"https://evilquendra.example/x", false},
        {"https://docs.quendra.example@evil.example/x", false},
        {"http://docs.quendra.example/x", false},
        {"HTTPS://docs.quendra.example/x", false},
        {"https://", false},
        {"https://evil.example/quendra.example", false},
        {"https://evil.example?.quendra.example", false},
    };
    for (const auto& [direccion, permitido] : casos) {
        EXPECT_EQ(origen_permitido(direccion, "quendra.example"), permitido) << direccion;
    }
}

}  // namespace
}  // namespace quendra::pruebas
