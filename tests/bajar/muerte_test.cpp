// A download killed with SIGKILL at random points of its transfers, 20 times, each time resumed by
// a new process: no file saved with other bytes than the server's, no list or state file that
// cannot be read, and no file saved twice under a copy name.

#include <signal.h>
#include <sys/wait.h>

#include "hijo.h"
#include "registros/bajada_ficheros.h"
#include "registros/lector.h"
#include "soporte/espera.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

TEST_P(Muerte, VeinteMuertesSinFicherosMezcladosNiDuplicados) {
    QUENDRA_UN_MODO_BASTA();
    std::mt19937 azar(20261213);
    // Small files, so that kills land between a rename and the state's save too; a few larger ones
    // so that they land inside transfers.
    std::map<std::string, std::string> contenidos;
    std::vector<std::string> pares;
    std::uint64_t total = 0;
    for (int i = 0; i < 24; ++i) {
        const std::string clave = "d" + std::to_string(i);
        const std::size_t n = i % 6 == 0 ? 300000 : 3000 + 1000 * static_cast<std::size_t>(i);
        contenidos[clave] = bytes_de(n, azar);
        total += n;
        servidor.anadir_documento(clave, contenidos[clave]);
        pares.push_back(clave + "=" + "carpeta/f" + std::to_string(i) + ".bin");
    }
    // The child dies at a random count of the bytes the server has handed over in a round.
    for (const auto& [clave, c] : contenidos) matar_al_umbral(clave);

    int completas = 0;
    int ronda_escenario = 0;
    fs::path app_dir;
    fs::path destino;
    auto nuevo_escenario = [&] {
        ++ronda_escenario;
        app_dir = entorno.raiz() / ("app" + std::to_string(ronda_escenario));
        destino = entorno.raiz() / ("destino" + std::to_string(ronda_escenario));
        fs::create_directories(destino);
    };
    auto comprobar = [&](bool terminada) {
        // Every list and state file reads.
        for (const auto& e : fs::directory_iterator(app_dir / "bajadas")) {
            const auto nombre = e.path().filename().string();
            const auto texto = leer_fichero(e.path());
            if (nombre.ends_with(".lista.json")) {
                EXPECT_TRUE(leer_registro_de_texto<ListaGuardada>(texto).has_value()) << nombre;
            } else if (nombre.ends_with(".estado.json")) {
                EXPECT_TRUE(leer_registro_de_texto<EstadoGuardado>(texto).has_value()) << nombre;
            } else if (terminada) {
                // A killed write's temporary file lives only until the next start's reload.
                ADD_FAILURE() << "fichero de mas: " << nombre;
            }
        }
        // Every saved file is one document whole; no copy names.
        std::set<std::string> esperados;
        for (const auto& [clave, c] : contenidos) esperados.insert(sha256(c));
        std::size_t guardados = 0;
        for (const auto& e : fs::recursive_directory_iterator(destino)) {
            if (!e.is_regular_file()) continue;
            const auto nombre = e.path().filename().string();
            if (nombre.ends_with(".qebpart")) {
                EXPECT_FALSE(terminada) << nombre;
                continue;
            }
            ++guardados;
            EXPECT_TRUE(esperados.contains(sha256(leer_fichero(e.path())))) << nombre;
            EXPECT_EQ(nombre.find(" ("), std::string::npos) << nombre;
        }
        if (terminada) {
            EXPECT_EQ(guardados, contenidos.size());
        }
    };

    nuevo_escenario();
    for (int muerte = 0; muerte < 20; ++muerte) {
        enviados = 0;
        umbral = std::uniform_int_distribution<std::uint64_t>(1, total)(azar);
        const int estado = correr(app_dir, destino, pares);
        if (estado == 0) {
            comprobar(true);
            ++completas;
            nuevo_escenario();
        } else {
            comprobar(false);
        }
    }
    // The last one runs to its end.
    umbral = UINT64_MAX;
    EXPECT_EQ(correr(app_dir, destino, pares), 0);
    comprobar(true);
    RecordProperty("escenarios_completos", completas + 1);
}

// One large file, killed once in the middle: the next run asks for the rest (a Range from where its
// partial file ends), not for the whole document again, and ends with the server's bytes, counted
// once.
TEST_P(Muerte, UnFicheroGrandeSigueDondeSeQuedo) {
    std::mt19937 azar(28);
    const std::size_t tamano = 8u << 20;
    const std::string contenido = bytes_de(tamano, azar);
    servidor.anadir_documento("g", contenido);
    const fs::path app_dir = entorno.raiz() / "app";
    const fs::path destino = entorno.raiz() / "destino";
    fs::create_directories(destino);
    const fs::path parcial = destino / "g.bin.qebpart";
    std::atomic<std::uint64_t> en_disco_al_morir{0};
    Ajuste a;
    a.trozo = 64 * 1024;
    a.veces = 1;
    a.tras_trozo = [&, hecho = std::make_shared<bool>(false)](std::uint64_t enviados) {
        if (*hecho || enviados < (2u << 20)) return;
        // Killed once a good part of the file is on disk (the socket's buffers hold the rest).
        auto en_disco = [&]() -> std::uint64_t {
            std::error_code ec;
            const auto n = fs::file_size(parcial, ec);
            return ec ? 0 : n;
        };
        if (!esperar_condicion([&] { return en_disco() >= (1u << 20); })) return;
        *hecho = true;
        en_disco_al_morir = en_disco();
        const pid_t p = hijo.load();
        if (p > 0) ::kill(p, SIGKILL);
    };
    servidor.ajustar("GET", "/api/documentos/g", a);

    EXPECT_NE(correr(app_dir, destino, {"g=g.bin"}), 0);
    ASSERT_GT(en_disco_al_morir.load(), 0u) << "the child was not killed mid-file";
    servidor.olvidar_peticiones();
    EXPECT_EQ(correr(app_dir, destino, {"g=g.bin"}), 0);

    const auto pedidas = servidor.peticiones("GET", "/api/documentos/g");
    ASSERT_FALSE(pedidas.empty());
    const auto rango = pedidas.front().cabecera("Range");
    ASSERT_TRUE(rango.has_value()) << "the document was asked for whole again";
    ASSERT_TRUE(rango->starts_with("bytes=") && rango->ends_with("-")) << *rango;
    const auto desde = std::stoull(rango->substr(6, rango->size() - 7));
    EXPECT_GT(desde, 0u);
    EXPECT_LE(desde, tamano);
    EXPECT_EQ(sha256(leer_fichero(destino / "g.bin")), sha256(contenido));
    EXPECT_FALSE(fs::exists(parcial));
    for (const auto& e : fs::directory_iterator(app_dir / "bajadas")) {
        if (!e.path().string().ends_with(".estado.json")) continue;
        const auto estado = leer_registro_de_texto<EstadoGuardado>(leer_fichero(e.path()));
        ASSERT_TRUE(estado.has_value());
        EXPECT_EQ(estado->bytes_hechos, tamano);
        EXPECT_EQ(estado->res, "1");
    }
}

// A resume that the server answers with another version (the document changed while the download
// was stopped): the process is killed at each step of starting that file again, and the next run
// saves the new version byte for byte, resumed from the new version's own bytes or fetched whole,
// never from the old version's bytes under the new version's validator. The new version's record
// replaces the old one before the old bytes go.
TEST_P(Muerte, OtraVersionAlReanudarMuertoEnCadaPaso) {
    QUENDRA_UN_MODO_BASTA();
    enum class Desde { ParcialViejo, Cero, ParcialNuevo };
    struct Caso {
        const char* paso;  // where the second run is killed
        Desde queda;       // what the partial file holds after that kill
        Desde desde;       // where the third run starts
    };
    const Caso casos[] = {
        {"parcial:borrar", Desde::ParcialViejo, Desde::ParcialViejo},
        {"parcial:anotado", Desde::ParcialViejo, Desde::Cero},
        {"parcial:creado", Desde::Cero, Desde::Cero},
        // Once a piece is on the disk and on record: a resume trusts no byte past that.
        {"parcial:asentado", Desde::ParcialNuevo, Desde::ParcialNuevo},
    };
    std::mt19937 azar(38);
    const std::string a = bytes_de(4u << 20, azar);
    const std::string b = bytes_de(3u << 20, azar);
    const std::string etiqueta_a = "\"v1-" + std::to_string(a.size()) + "\"";
    const std::string etiqueta_b = "\"v2-" + std::to_string(b.size()) + "\"";
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.paso);
        const std::string clave = "v" + std::to_string(n++);
        servidor.anadir_documento(clave, a);
        const fs::path app_dir = entorno.raiz() / ("app-" + clave);
        const fs::path destino = entorno.raiz() / ("destino-" + clave);
        fs::create_directories(destino);
        const fs::path parcial = destino / "g.bin.qebpart";
        const std::vector<std::string> pares{clave + "=g.bin"};

        // Run 1 ends with a good part of the old version on disk; then the server's copy changes.
        EXPECT_EQ(correr(app_dir, destino, pares, {"--morir-en", "parcial:asentado@4"}), SIGKILL);
        const std::string viejo = leer_fichero(parcial);
        ASSERT_TRUE(!viejo.empty() && viejo.size() < a.size()) << viejo.size();
        ASSERT_TRUE(viejo == a.substr(0, viejo.size()));
        servidor.con_estado([&](EstadoServidor& e) {
            auto& d = e.documentos[clave];
            d.contenido = b;
            d.versiones[std::to_string(++d.version)] = b;
        });

        // Run 2 asks for the rest of the old version, gets the new one whole, and dies at the step.
        servidor.olvidar_peticiones();
        EXPECT_EQ(correr(app_dir, destino, pares, {"--morir-en", c.paso}), SIGKILL);
        auto pedidas = servidor.peticiones("GET", "/api/documentos/" + clave);
        ASSERT_EQ(pedidas.size(), 1u);
        EXPECT_EQ(pedidas[0].cabecera("Range"), "bytes=" + std::to_string(viejo.size()) + "-");
        EXPECT_EQ(pedidas[0].cabecera("If-Range"), etiqueta_a);
        std::error_code ec;
        const std::string tras_muerte = fs::exists(parcial, ec) ? leer_fichero(parcial) : std::string();
        switch (c.queda) {
            case Desde::ParcialViejo: EXPECT_TRUE(tras_muerte == viejo); break;
            case Desde::Cero: EXPECT_TRUE(tras_muerte.empty()) << tras_muerte.size(); break;
            case Desde::ParcialNuevo:
                EXPECT_TRUE(!tras_muerte.empty() && tras_muerte == b.substr(0, tras_muerte.size()));
                break;
        }

        // Run 3 ends with the new version, and started where it should.
        servidor.olvidar_peticiones();
        EXPECT_EQ(correr(app_dir, destino, pares), 0);
        EXPECT_EQ(sha256(leer_fichero(destino / "g.bin")), sha256(b));
        EXPECT_FALSE(fs::exists(parcial));
        pedidas = servidor.peticiones("GET", "/api/documentos/" + clave);
        ASSERT_FALSE(pedidas.empty());
        switch (c.desde) {
            case Desde::ParcialViejo:
                // The old version's bytes are still described as the old version's: If-Range fails
                // and the new version comes whole.
                EXPECT_EQ(pedidas[0].cabecera("Range"), "bytes=" + std::to_string(viejo.size()) + "-");
                EXPECT_EQ(pedidas[0].cabecera("If-Range"), etiqueta_a);
                break;
            case Desde::Cero: EXPECT_FALSE(pedidas[0].cabecera("Range").has_value()); break;
            case Desde::ParcialNuevo:
                EXPECT_EQ(pedidas[0].cabecera("Range"), "bytes=" + std::to_string(tras_muerte.size()) + "-");
                EXPECT_EQ(pedidas[0].cabecera("If-Range"), etiqueta_b);
                EXPECT_EQ(pedidas.size(), 1u);
                break;
        }
        for (const auto& e : fs::directory_iterator(app_dir / "bajadas")) {
            if (!e.path().string().ends_with(".estado.json")) continue;
            const auto estado = leer_registro_de_texto<EstadoGuardado>(leer_fichero(e.path()));
            ASSERT_TRUE(estado.has_value());
            EXPECT_EQ(estado->res, "1");
            EXPECT_EQ(estado->bytes_hechos, b.size());
        }
    }
}

// A full disk when the finished file is put in place pauses the download, and the name it was about
// to take leaves the record first. A person's own file put later under that name, of the same size,
// is then never taken for the download's, not even after a kill while the resume starts the file
// again (its partial file already deleted).
TEST_P(Muerte, UnaColocacionFallidaNoQuedaAnotada) {
    std::mt19937 azar(452);
    const std::string contenido = bytes_de(600000, azar);
    servidor.anadir_documento("g", contenido);
    const fs::path app_dir = entorno.raiz() / "app";
    const fs::path destino = entorno.raiz() / "destino";
    fs::create_directories(destino);
    auto estado_guardado = [&] {
        for (const auto& e : fs::directory_iterator(app_dir / "bajadas")) {
            if (e.path().string().ends_with(".estado.json")) return leer_fichero(e.path());
        }
        return std::string();
    };

    // No flush during the transfer: the resume starts the file again from its first byte.
    const std::vector<std::string> sin_asientos{"--asentar-cada", "1073741824"};
    auto con = [&](std::vector<std::string> v) {
        v.insert(v.begin(), sin_asientos.begin(), sin_asientos.end());
        return v;
    };
    const int primera = correr(app_dir, destino, {"g=g.bin"}, con({"--sin-sitio-al-colocar"}));
    EXPECT_TRUE(WIFEXITED(primera) && WEXITSTATUS(primera) == 2) << primera;  // not finished
    const std::string pausada = estado_guardado();
    EXPECT_NE(pausada.find(R"("estado":"pausada")"), std::string::npos) << pausada;
    EXPECT_EQ(pausada.find(R"("colocado":"/)"), std::string::npos) << pausada;

    const std::string suyo(contenido.size(), 'p');
    escribir_fichero(destino / "g.bin", suyo);
    EXPECT_EQ(correr(app_dir, destino, {"g=g.bin"}, con({"--morir-en", "parcial:borrar"})), SIGKILL);
    EXPECT_EQ(correr(app_dir, destino, {"g=g.bin"}), 0);
    EXPECT_TRUE(leer_fichero(destino / "g.bin") == suyo);
    EXPECT_TRUE(leer_fichero(destino / "g (2).bin") == contenido);
    const auto terminada = leer_registro_de_texto<EstadoGuardado>(estado_guardado());
    ASSERT_TRUE(terminada.has_value());
    EXPECT_EQ(terminada->res, "2");
}

// A file of the download's own that a restart cannot vouch for (the run was killed right after it
// took its name, before the flush that vouches for it) stays where it is until a whole document
// takes its name: a restart killed while it fetches the document again, then a server that is gone
// at the next one, or answers 404, leave it there, and no copy is put beside it. Over the person's file ("sobrescribir") and onto a free name ("copia"). A
// later run, with the server back, ends with the document under its name and nothing beside it.
TEST_P(Muerte, UnFicheroPropioSinAvalQuedaHastaQueOtroEnteroLoReemplaza) {
    QUENDRA_UN_MODO_BASTA();
    struct Caso {
        const char* politica;
        bool caido;  // gone (no answer) at the restart; else it answers 404
    };
    const Caso casos[] = {{"sobrescribir", true}, {"sobrescribir", false}, {"copia", true}, {"copia", false}};
    std::mt19937 azar(551);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.politica) + (c.caido ? ", caido" : ", 404"));
        const std::string clave = "u" + std::to_string(n++);
        const std::string contenido = bytes_de(300000, azar);
        servidor.anadir_documento(clave, contenido);
        const fs::path app_dir = entorno.raiz() / ("app-" + clave);
        const fs::path destino = entorno.raiz() / ("destino-" + clave);
        fs::create_directories(destino);
        if (std::string_view(c.politica) == "sobrescribir") escribir_fichero(destino / "g.bin", "mi fichero");
        const std::vector<std::string> pares{clave + "=g.bin"};
        const std::vector<std::string> politica{"--politica", c.politica, "--sin-esperas"};
        auto con = [&](std::vector<std::string> v) {
            v.insert(v.begin(), politica.begin(), politica.end());
            return v;
        };
        EXPECT_EQ(correr(app_dir, destino, pares, con({"--morir-en", "colocado"})), SIGKILL);
        ASSERT_TRUE(leer_fichero(destino / "g.bin") == contenido);
        (void)correr(app_dir, destino, pares, con({"--morir-en", "parcial:asentado"}));
        ASSERT_TRUE(leer_fichero(destino / "g.bin") == contenido);

        Ajuste a;
        if (c.caido) {
            a.corte = Corte::AntesDeResponder;
        } else {
            a.estado = 404;
        }
        servidor.ajustar("GET", "/api/documentos/" + clave, a);
        (void)correr(app_dir, destino, pares, con({}));
        EXPECT_TRUE(leer_fichero(destino / "g.bin") == contenido) << "the download's own file went";
        EXPECT_FALSE(nombres_en(destino).contains("g (2).bin"));

        servidor.quitar_ajustes();
        EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", "sobrescribir"}), 0);
        EXPECT_TRUE(leer_fichero(destino / "g.bin") == contenido);
        EXPECT_FALSE(nombres_en(destino).contains("g (2).bin"));
    }
}

// The person's file under the name the download was about to take: the name is on record (no marks
// here), the partial file whole beside it, when the run is killed before the rename. The resume
// starts the file again and is killed there once more, or the person deletes the leftover partial
// file first; with a length given and without one, the person's file of the document's size is never
// recorded as the document: the next run fetches the document and puts it in its place.
TEST_P(Muerte, ElFicheroDeLaPersonaNuncaSeTomaPorElDocumento) {
    if (GetParam()) GTEST_SKIP() << "with marks no name goes on record before the rename";
    struct Caso {
        const char* nombre;
        bool sin_longitud;
        const char* segunda;  // where the resume is killed; none: the person deletes the partial file
    };
    const Caso casos[] = {
        {"muerta al empezar de nuevo", false, "parcial:anotado"},
        {"muerta al empezar de nuevo, sin longitud", true, "parcial:anotado"},
        {"parcial borrado", false, nullptr},
        {"parcial borrado, sin longitud", true, nullptr},
    };
    std::mt19937 azar(553);
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::string clave = "p" + std::to_string(n++);
        const std::string contenido = bytes_de(300000, azar);
        servidor.anadir_documento(clave, contenido);
        if (c.sin_longitud) servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.sin_longitud = true});
        const fs::path app_dir = entorno.raiz() / ("app-" + clave);
        const fs::path destino = entorno.raiz() / ("destino-" + clave);
        const std::string suyo(contenido.size(), 'p');
        escribir_fichero(destino / "g.bin", suyo);
        const std::vector<std::string> pares{clave + "=g.bin"};
        const std::vector<std::string> sobrescribir{"--politica", "sobrescribir"};
        auto con = [&](std::vector<std::string> v) {
            v.insert(v.begin(), sobrescribir.begin(), sobrescribir.end());
            return v;
        };
        EXPECT_EQ(correr(app_dir, destino, pares, con({"--morir-en", "colocado:anotado"})), SIGKILL);
        ASSERT_TRUE(leer_fichero(destino / "g.bin.qebpart") == contenido);
        ASSERT_TRUE(leer_fichero(destino / "g.bin") == suyo);
        if (c.segunda != nullptr) {
            EXPECT_EQ(correr(app_dir, destino, pares, con({"--morir-en", c.segunda})), SIGKILL);
        } else {
            fs::remove(destino / "g.bin.qebpart");
        }
        EXPECT_NE(res_en(app_dir), "1");

        servidor.olvidar_peticiones();
        EXPECT_EQ(correr(app_dir, destino, pares, con({})), 0);
        EXPECT_EQ(res_en(app_dir), "1");
        EXPECT_FALSE(servidor.peticiones("GET", "/api/documentos/" + clave).empty()) << "recorded without asking";
        EXPECT_TRUE(leer_fichero(destino / "g.bin") == contenido) << "the person's file was taken for the document";
        EXPECT_EQ(nombres_en(destino), std::set<std::string>{"g.bin"});
    }
}

// Killed at each step of a file's life (also in a restart that fetches again the file a first run
// had just put in place, not yet vouched for), then a restart whose server answers 404, then one
// whose server has the document: over the person's file ("sobrescribir") and onto a free name
// ("copia"). After the 404 the name holds the person's file or the whole document, never nothing,
// never a short file, and nothing is recorded saved but the document; fetched again over it, the
// document is in place under its own name only.
TEST_P(Muerte, MuertoEnCadaPasoYSinDocumentoAlVolver) {
    QUENDRA_UN_MODO_BASTA();
    const char* pasos[] = {"parcial:borrar", "parcial:anotado", "parcial:creado", "parcial:asentado@2",
                           "parcial:vaciado", "colocado:anotado", "colocado"};
    std::mt19937 azar(557);
    int n = 0;
    for (const char* politica : {"sobrescribir", "copia"}) {
        for (const char* antes : {static_cast<const char*>(nullptr), "colocado"}) {
            for (const char* paso : pasos) {
                SCOPED_TRACE(std::string(politica) + (antes != nullptr ? " colocado, then " : " ") + paso);
                const std::string clave = "k" + std::to_string(n++);
                const std::string contenido = bytes_de(300000, azar);
                servidor.anadir_documento(clave, contenido);
                const fs::path app_dir = entorno.raiz() / ("app-" + clave);
                const fs::path destino = entorno.raiz() / ("destino-" + clave);
                fs::create_directories(destino);
                const bool sobrescribir = std::string_view(politica) == "sobrescribir";
                const std::string suyo(contenido.size(), 'p');
                if (sobrescribir) escribir_fichero(destino / "g.bin", suyo);
                const std::vector<std::string> pares{clave + "=g.bin"};
                auto con = [&](std::vector<std::string> v) {
                    v.insert(v.begin(), {"--politica", politica, "--sin-esperas"});
                    return v;
                };
                if (antes != nullptr) (void)correr(app_dir, destino, pares, con({"--morir-en", antes}));
                (void)correr(app_dir, destino, pares, con({"--morir-en", paso}));

                servidor.ajustar("GET", "/api/documentos/" + clave, Ajuste{.estado = 404});
                (void)correr(app_dir, destino, pares, con({}));
                std::error_code ec;
                if (sobrescribir || antes != nullptr) {
                    ASSERT_TRUE(fs::is_regular_file(destino / "g.bin", ec)) << "nothing left under the name";
                }
                if (fs::exists(destino / "g.bin", ec)) {
                    const std::string queda = leer_fichero(destino / "g.bin");
                    EXPECT_TRUE(queda == contenido || (sobrescribir && queda == suyo)) << queda.size();
                }
                if (res_en(app_dir) == "1") {
                    EXPECT_TRUE(leer_fichero(destino / "g.bin") == contenido) << "recorded saved, but not the document";
                }

                // The failed download is over; the person fetches the document again over it.
                servidor.quitar_ajustes();
                EXPECT_EQ(correr(app_dir, destino, pares, {"--politica", "sobrescribir"}), 0);
                EXPECT_TRUE(leer_fichero(destino / "g.bin") == contenido);
                EXPECT_EQ(nombres_en(destino), std::set<std::string>{"g.bin"});
            }
        }
    }
}

// Many files over the person's own ("sobrescribir"), fetched by the queue's four workers at once,
// killed at random points 12 times: after every kill each name holds the person's file or the
// whole document, never nothing and never anything else; the last run ends with every document.
TEST_P(Muerte, SobreLosDeLaPersonaConCuatroTrabajadoresMuertosAlAzar) {
    std::mt19937 azar(558);
    std::map<std::string, std::string> contenidos;  // by name
    std::vector<std::string> pares;
    std::uint64_t total = 0;
    const fs::path app_dir = entorno.raiz() / "app";
    const fs::path destino = entorno.raiz() / "destino";
    for (int i = 0; i < 16; ++i) {
        const std::string clave = "s" + std::to_string(i);
        const std::string nombre = "f" + std::to_string(i) + ".bin";
        const std::size_t n = i % 4 == 0 ? 400000 : 2000 + 3000 * static_cast<std::size_t>(i);
        contenidos[nombre] = bytes_de(n, azar);
        total += n;
        servidor.anadir_documento(clave, contenidos[nombre]);
        escribir_fichero(destino / nombre, "de la persona " + nombre);
        pares.push_back(clave + "=" + nombre);
    }
    for (int i = 0; i < 16; ++i) matar_al_umbral("s" + std::to_string(i));
    auto comprobar = [&](bool terminada) {
        for (const auto& [nombre, c] : contenidos) {
            std::error_code ec;
            ASSERT_TRUE(fs::is_regular_file(destino / nombre, ec)) << nombre << ": nothing under the name";
            const std::string queda = leer_fichero(destino / nombre);
            if (terminada) {
                EXPECT_TRUE(queda == c) << nombre;
            } else {
                EXPECT_TRUE(queda == c || queda == "de la persona " + nombre) << nombre << " " << queda.size();
            }
        }
        for (const auto& e : fs::directory_iterator(destino)) {
            const auto nombre = e.path().filename().string();
            EXPECT_TRUE(contenidos.contains(nombre) || (!terminada && nombre.ends_with(".qebpart"))) << nombre;
        }
    };
    const std::vector<std::string> opciones{"--politica", "sobrescribir"};
    int muertes = 0;
    for (int vuelta = 0; vuelta < 12; ++vuelta) {
        enviados = 0;
        umbral = std::uniform_int_distribution<std::uint64_t>(1, total)(azar);
        if (correr(app_dir, destino, pares, opciones) == 0) break;
        ++muertes;
        comprobar(false);
    }
    EXPECT_GE(muertes, 3) << "the child was hardly killed";
    umbral = UINT64_MAX;
    EXPECT_EQ(correr(app_dir, destino, pares, opciones), 0);
    comprobar(true);
}

INSTANTIATE_TEST_SUITE_P(Modos, Muerte, ::testing::Values(true, false),
                         [](const auto& i) { return std::string(i.param ? "con_marcas" : "sin_marcas"); });

}  // namespace
}  // namespace quendra::pruebas
