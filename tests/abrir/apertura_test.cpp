// Opening a server document against the fake server, with the recording program as the desktop's
// application: the lock, the download, the launch, "abierto", the list and its event, the kinds of
// copy and the failures.

#include <algorithm>
#include <mutex>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acciones/abrir/apertura.h"
#include "acciones/abrir/linea.h"
#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/marcas.h"
#include "acciones/abrir/parametros.h"
#include "comun.h"
#include "util/ocupado.h"
#include "util/presupuesto_espera.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;

class Apertura : public ConDocumentos {
protected:
    fs::path copia() const { return estado.carpeta_sesion / "informe - 7.txt"; }

    bool abierto(const MapaTextos& p) {
        auto r = abrir_documento(app, p);
        EXPECT_TRUE(r.has_value()) << r.error();
        return r.has_value();
    }

    // Another server a page may name, as start-up admits the permission table's origins.
    void admitir(const ServidorPrueba& otro) {
        auto patron = compilar_patron_url(otro.base() + "/*");
        ASSERT_TRUE(patron.has_value());
        estado.origenes_admitidos.push_back(*patron);
    }

    // What is left in the session folder, by file name.
    std::vector<std::string> ficheros_sesion() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(estado.carpeta_sesion)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }

    // Whether an open waits on the document's line behind the one on its way.
    bool apertura_en_espera() {
        std::lock_guard lock(estado.lineas.mutex);
        return std::any_of(estado.lineas.lineas.begin(), estado.lineas.lineas.end(),
                           [](const auto& l) { return !l.second.cola.empty(); });
    }
};

TEST_F(Apertura, AbreBloqueaBajaLanzaYListaYSubeCadaCambio) {
    ASSERT_TRUE(abierto(parametros({{"nombre", "informe.final.txt"}, {"titulo", "Informe final"}})));
    const fs::path ruta = estado.carpeta_sesion / "informe.final - 7.txt";
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));

    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto"}));
    for (const auto& p : peticiones_documento()) EXPECT_EQ(p.cabecera("Authorization"), "Bearer t-ana");
    ASSERT_EQ(peticiones_documento("GET").size(), 1u);
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "ana");
    EXPECT_EQ(servidor.documento(kClave)->abierto_por, "ana");

    // The program is started detached: it records its path a moment after the open has ended.
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    EXPECT_EQ(grabador.lanzados(), std::vector<std::string>{ruta.string()});
    EXPECT_EQ(leer_fichero(ruta), "contenido v1");
    EXPECT_EQ(fs::last_write_time(ruta.string() + ".sync"), fs::last_write_time(ruta));
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"Abriendo documento", "Informe final", "txt"}}));

    const std::vector<DocumentoLista> lista{{"7", "informe.final.txt", ruta.string(), "Abierto"}};
    EXPECT_EQ(listar_docs(estado), lista);
    std::string esperado;
    escribir_json(esperado, lista);
    EXPECT_EQ(eventos_docs().back(), (EventoEmitido{"docs-actualizados", esperado, std::nullopt}));

    arrancar_sincronizacion();
    reescribir(ruta, "contenido v2", fs::file_time_type::clock::now());
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "contenido v2"; }));
    const auto subidas = peticiones_documento("PUT");
    ASSERT_EQ(subidas.size(), 1u);
    EXPECT_EQ(subidas[0].cabecera("X-Qeb-Equipo"), kEquipo);
    EXPECT_EQ(subidas[0].cabecera("Content-Type"), "application/octet-stream");
    EXPECT_EQ(subidas[0].cabecera("Authorization"), "Bearer t-ana");
    ASSERT_TRUE(esperar([&] { return documentos()[0].estado != "Abierto"; }));
    EXPECT_TRUE(encaja(documentos()[0].estado, "Sincronizado (##:##:## UTC)"))
        << documentos()[0].estado;
    // Saved just now: its marker follows once no later save can share its time, and the version is
    // not sent again for that.
    ASSERT_TRUE(esperar([&] { return fs::last_write_time(ruta.string() + ".sync") == fs::last_write_time(ruta); }));
    ASSERT_TRUE(esperar_pasadas(1));
    EXPECT_EQ(peticiones_documento("PUT").size(), 1u);
}

TEST_F(Apertura, OtroUsuarioEditandoDaUnaCopiaDeSoloLecturaSinListar) {
    servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].bloqueado_por = "berta"; });
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    ASSERT_TRUE(esperar([&] { return !app.confirmaciones().empty(); }));

    const fs::path lanzado = grabador.lanzados()[0];
    EXPECT_EQ(lanzado.parent_path(), estado.carpeta_sesion);
    EXPECT_TRUE(encaja(lanzado.filename().string(), "informe (copia solo lectura +) - 7.txt"))
        << lanzado;
    EXPECT_EQ(leer_fichero(lanzado), "contenido v1");
    EXPECT_EQ(fs::status(lanzado).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_TRUE(fs::exists(lanzado.string() + ".sync"));

    EXPECT_EQ(app.confirmaciones(),
              (std::vector<ConfirmacionPedida>{
                  {"Documento en edición",
                   "El documento «informe.txt» está abierto para editar por berta.\n\nSe abrirá una copia de solo "
                   "lectura: lo que cambies en ella no se guardará en Quendra.",
                   "Entendido", std::nullopt}}));
    EXPECT_EQ(acciones(), std::vector<std::string>{"bloquear"});
    EXPECT_TRUE(documentos().empty());
    EXPECT_TRUE(eventos_docs().empty());
}

struct CasoBloqueoRechazado {
    std::string nombre;
    Ajuste ajuste;
    std::string estado;
};

void PrintTo(const CasoBloqueoRechazado& c, std::ostream* os) { *os << c.nombre; }

class BloqueoRechazado : public Apertura, public ::testing::WithParamInterface<CasoBloqueoRechazado> {};

TEST_P(BloqueoRechazado, AbreLaCopiaNormalSinBloqueoYNoEditable) {
    servidor.ajustar("POST", "/api/documentos/7", GetParam().ajuste);
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].estado, GetParam().estado);
    EXPECT_FALSE(docs[0].bloqueo_activo);
    EXPECT_FALSE(docs[0].editable);
    EXPECT_EQ(docs[0].ruta, copia().string());
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    EXPECT_EQ(grabador.lanzados(), std::vector<std::string>{copia().string()});
}

INSTANTIATE_TEST_SUITE_P(
    Casos, BloqueoRechazado,
    ::testing::Values(
        CasoBloqueoRechazado{"403", {.estado = 403, .veces = 1}, "Abierto (sin bloqueo: sin permiso de edición)"},
        CasoBloqueoRechazado{"500", {.estado = 500, .veces = 1}, "Abierto (sin bloqueo: el servidor respondió 500)"},
        CasoBloqueoRechazado{"sin_respuesta", {.corte = Corte::AntesDeResponder, .veces = 1},
                             "Abierto (sin bloqueo: sin conexión con el servidor)"}),
    [](const auto& info) { return info.param.nombre; });

// A download refused after the lock was taken gives the lock back and lists the server's answer,
// told by its status whatever then happens to its body.
struct CasoDescargaRechazada {
    std::string nombre;
    Ajuste ajuste;
    std::string linea;
};

void PrintTo(const CasoDescargaRechazada& c, std::ostream* os) { *os << c.nombre; }

class DescargaRechazada : public Apertura, public ::testing::WithParamInterface<CasoDescargaRechazada> {};

TEST_P(DescargaRechazada, TrasBloquearLiberaYAnotaElError) {
    servidor.ajustar("GET", "/api/documentos/7", GetParam().ajuste);
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "liberar"}));
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "");
    EXPECT_EQ(listar_docs(estado), (std::vector<DocumentoLista>{{"7", "informe.txt", "", GetParam().linea}}));
    EXPECT_TRUE(grabador.lanzados().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Casos, DescargaRechazada,
    ::testing::Values(
        CasoDescargaRechazada{"404", {.estado = 404}, "El servidor respondió 404 Not Found"},
        // Larger than any body the client keeps in memory (made as it is sent: a parameter is
        // copied at every start of the program, that is once per test).
        CasoDescargaRechazada{"cuerpo_grande", {.estado = 500, .tipo = "text/html", .cuerpo_generado = 9u << 20},
                              "El servidor respondió 500 Internal Server Error"},
        CasoDescargaRechazada{"cuerpo_cortado",
                              {.estado = 404, .cuerpo = std::string(1000, 'x'), .corte = Corte::TrasCabecera,
                               .bytes_antes = 10},
                              "El servidor respondió 404 Not Found"}),
    [](const auto& info) { return info.param.nombre; });

// A copy kept from an earlier open may hold edits that never reached the server: a download that
// breaks off must leave it as it was.
TEST_F(Apertura, DescargaCortadaNoTocaLaCopiaQueYaHabia) {
    escribir_fichero(copia(), "mis cambios");
    servidor.ajustar("GET", "/api/documentos/7",
                     {.cuerpo = std::string(4000, 'x'), .corte = Corte::TrasCabecera, .bytes_antes = 100});
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_TRUE(docs[0].es_error);
    EXPECT_TRUE(docs[0].estado.starts_with("Error leyendo la descarga: ")) << docs[0].estado;
    EXPECT_EQ(leer_fichero(copia()), "mis cambios");
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "liberar"}));
    // No partial file is left behind either.
    for (const auto& e : fs::directory_iterator(estado.carpeta_sesion)) {
        EXPECT_EQ(e.path(), copia()) << e.path();
    }
}

// The download goes to a partial file stamped with this process, which a later run's sweep can
// judge; the file is gone once the copy is in place.
TEST_F(Apertura, LaDescargaParcialLlevaElSelloDelProceso) {
    std::mutex m;
    std::vector<std::string> durante;  // what the session folder held once the first bytes were sent
    servidor.ajustar("GET", "/api/documentos/7", {.trozo = 4, .tras_trozo = [&](std::uint64_t enviados) {
                                                      if (enviados != 4) return;
                                                      esperar([&] {
                                                          std::lock_guard lock(m);
                                                          durante = ficheros_sesion();
                                                          return !durante.empty();
                                                      });
                                                  }});
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    std::lock_guard lock(m);
    ASSERT_EQ(durante.size(), 1u);
    const std::string prefijo = ".descarga-" + marca_proceso() + "-";
    EXPECT_TRUE(durante[0].starts_with(prefijo) && encaja(durante[0].substr(prefijo.size()), "+.parcial"))
        << durante[0];
    EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));
}

TEST_F(Apertura, ReabrirConElBloqueoTomadoSoloVuelveALanzar) {
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return acciones().size() == 3; }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "abierto"}));
    EXPECT_EQ(peticiones_documento("GET").size(), 1u);
    ASSERT_TRUE(grabador.esperar_lanzados(2));
    EXPECT_EQ(grabador.lanzados(), (std::vector<std::string>{copia().string(), copia().string()}));
    EXPECT_EQ(documentos().size(), 1u);
    EXPECT_EQ(eventos_docs().size(), 1u);
}

TEST_F(Apertura, ReabrirTrasDevolverElBloqueoBajaDeNuevoEnElMismoFichero) {
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    {
        // As the upkeep leaves a document no longer in use: lock given back, nothing to upload.
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos[0].bloqueo_activo = false;
        estado.documentos[0].estado = "Sin uso (liberado; se sube si cambia)";
    }
    servidor.con_estado([](EstadoServidor& e) {
        e.documentos[kClave].bloqueado_por.clear();
        e.documentos[kClave].contenido = "contenido nuevo";
    });
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return eventos_docs().size() == 2; }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "bloquear", "abierto"}));
    EXPECT_EQ(leer_fichero(copia()), "contenido nuevo");
    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].estado, "Abierto");
    EXPECT_TRUE(docs[0].bloqueo_activo);
}

// An upload got no answer, so no marker may stand for the copy any more; a later one went up and
// the lock was given back. Opening the document again replaces the copy under its own name, which
// the editor still has open, and no marker is placed for it: the old window's saves go up.
TEST_F(Apertura, ReabrirTrasUnaSubidaSinRespuestaReemplazaLaCopiaEnSuSitio) {
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    const fs::path marca = copia().string() + ".sync";
    ASSERT_TRUE(fs::exists(marca));
    const auto base_copia = fs::last_write_time(copia());
    servidor.ajustar("PUT", "/api/documentos/7", {.corte = Corte::AntesDeResponder, .veces = 1});
    arrancar_sincronizacion();
    reescribir(copia(), "v2", base_copia + std::chrono::hours(1));
    ASSERT_TRUE(esperar([&] { return documentos()[0].subida_dudosa; }));
    reescribir(copia(), "v3", base_copia - std::chrono::hours(1));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v3"; }));
    ASSERT_TRUE(esperar([&] { return documentos()[0].mtime == base_copia - std::chrono::hours(1); }));
    EXPECT_FALSE(fs::exists(marca));
    {
        // As the upkeep leaves a document whose use it cannot tell: lock given back, nothing to upload.
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos[0].bloqueo_activo = false;
        estado.documentos[0].estado = kSinUsoLiberado;
    }
    servidor.con_estado([](EstadoServidor& e) {
        e.documentos[kClave].bloqueado_por.clear();
        e.documentos[kClave].contenido = "v3 en el servidor";
    });
    const auto eventos = eventos_docs().size();
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return eventos_docs().size() > eventos && documentos()[0].estado == "Abierto"; }));
    ASSERT_TRUE(grabador.esperar_lanzados(2));
    EXPECT_EQ(grabador.lanzados(), (std::vector<std::string>{copia().string(), copia().string()}));
    EXPECT_EQ(leer_fichero(copia()), "v3 en el servidor");
    const auto docs = documentos();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].ruta, copia().string());
    EXPECT_TRUE(docs[0].subida_dudosa);
    EXPECT_EQ(ficheros_sesion(), std::vector<std::string>{"informe - 7.txt"});

    // The old window saves.
    reescribir(copia(), "v4", fs::last_write_time(copia()) - std::chrono::hours(2));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "v4"; }));
    ASSERT_TRUE(esperar([&] { return documentos()[0].estado.starts_with("Sincronizado ("); }));
    EXPECT_EQ(ficheros_sesion(), std::vector<std::string>{"informe - 7.txt"});
}

// The copy's own name is refused for another reason (a file nobody here made stands where its
// marker goes): the open fails, gives its lock back, and the copy the editor may still have open
// stays listed as it was.
TEST_F(Apertura, ReabrirSinPoderUsarElNombreDeLaCopiaLaDejaListada) {
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    const fs::path marca = copia().string() + ".sync";
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos[0].bloqueo_activo = false;
        estado.documentos[0].estado = kSinUsoLiberado;
        // As if its marker had never been placed and another program had made that name since.
        estado.marcas_colocadas.erase(marca.string());
    }
    escribir_fichero(marca, "de otro");
    servidor.con_estado([](EstadoServidor& e) {
        e.documentos[kClave].bloqueado_por.clear();
        e.documentos[kClave].contenido = "contenido nuevo";
    });
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return documentos().size() == 2; }));
    const auto docs = documentos();
    EXPECT_EQ(docs[0].ruta, copia().string());
    EXPECT_EQ(docs[0].estado, kSinUsoLiberado);
    EXPECT_TRUE(docs[1].es_error);
    EXPECT_EQ(docs[1].estado, "No se pudo escribir el temporal: el nombre de la copia abierta no está libre");
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "bloquear", "liberar"}));
    EXPECT_EQ(leer_fichero(copia()), "contenido v1");
    EXPECT_EQ(leer_fichero(marca), "de otro");
    EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));
}

// The editor still open on the copy finished a save in a new file before a re-open's download
// ended, and renames it over the copy once the re-open has placed its own: the copy then holds the
// edit with a time earlier than the version the new entry records. It is another version and goes up.
TEST_F(Apertura, UnGuardadoRenombradoTrasReabrirConHoraAnteriorSeSube) {
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    {
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos[0].bloqueo_activo = false;
        estado.documentos[0].estado = kSinUsoLiberado;
    }
    servidor.con_estado([](EstadoServidor& e) {
        e.documentos[kClave].bloqueado_por.clear();
        e.documentos[kClave].contenido = "contenido nuevo";
    });
    arrancar_sincronizacion();
    const fs::path guardando = estado.carpeta_sesion / ".informe - 7.txt.guardando";
    escribir_fichero(guardando, "editado");
    fs::last_write_time(guardando, fs::last_write_time(copia()) - std::chrono::seconds(1));
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return eventos_docs().size() == 2; }));
    ASSERT_EQ(leer_fichero(copia()), "contenido nuevo");
    ASSERT_LT(fs::last_write_time(guardando), *documentos()[0].mtime);
    fs::rename(guardando, copia());
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "editado"; }));
}

struct GuardadoDuranteBajada {
    std::string nombre;
    std::chrono::seconds hora;  // from the copy's own time
    bool mismo_tamano;
};

// The copy was let go with nothing to upload; the person opens the document again and, while the
// download is held, the editor still open on the copy renames over it a new file of the very same
// time and size, or of an earlier time. The copy keeps the save, stays listed, and the save reaches
// the server.
TEST_F(Apertura, UnGuardadoRenombradoMientrasSeBajaUnaReaperturaSeQuedaYSeSube) {
    const std::vector<GuardadoDuranteBajada> casos = {
        {"misma hora y tamaño", std::chrono::seconds(0), true},
        {"hora anterior", std::chrono::seconds(-5), false},
    };
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    arrancar_sincronizacion();
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        {
            // As the upkeep leaves a document whose use it cannot tell: lock given back.
            std::lock_guard lock(estado.mutex_documentos);
            ASSERT_EQ(estado.documentos.size(), 1u);
            estado.documentos[0].bloqueo_activo = false;
            estado.documentos[0].estado = kSinUsoLiberado;
        }
        ASSERT_FALSE(documentos()[0].sin_asentar.has_value());
        const std::string actual = leer_fichero(copia());
        const std::string guardado = "guardado " + std::to_string(++n) + std::string(actual.size(), 'x');
        servidor.con_estado([](EstadoServidor& e) {
            e.documentos[kClave].bloqueado_por.clear();
            e.documentos[kClave].contenido = "del servidor";
        });
        servidor.ajustar("GET", "/api/documentos/7", {.puerta = true, .veces = 1});
        ASSERT_TRUE(abierto(parametros()));
        ASSERT_TRUE(servidor.esperar_retenidas(1));
        const auto hora = fs::last_write_time(copia()) + c.hora;
        const std::string texto = c.mismo_tamano ? std::string(actual.size(), 'r') : guardado;
        reescribir(copia(), texto, hora);
        servidor.abrir_puertas();
        ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == texto; }));
        ASSERT_TRUE(esperar([&] { return documentos()[0].estado.starts_with("Sincronizado ("); }));
        EXPECT_EQ(leer_fichero(copia()), texto);
        ASSERT_EQ(documentos().size(), 1u);
        EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));
    }
}

// "abierto" is answered late, and meanwhile the person saves and the save goes up. The open's marker,
// for the downloaded version, comes after the upload's and must not replace it: the marker keeps the
// uploaded version's time, so the copy, once let go, is taken again by the next open under its name.
TEST_F(Apertura, LaMarcaDeLaAperturaNoPisaLaDeUnaSubidaHechaEntretanto) {
    servidor.ajustar("POST", "/api/documentos/7", {.veces = 1});                 // "bloquear"
    servidor.ajustar("POST", "/api/documentos/7", {.puerta = true, .veces = 1});  // "abierto"
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    arrancar_sincronizacion();
    const auto guardado = fs::file_time_type::clock::now() + std::chrono::seconds(5);
    reescribir(copia(), "contenido v2", guardado);
    const fs::path marca = copia().string() + ".sync";
    ASSERT_TRUE(esperar([&] {
        std::error_code ec;
        return fs::last_write_time(marca, ec) == guardado;
    }));
    servidor.abrir_puertas();
    // The open places its marker, then starts the sweep of earlier runs, and ends.
    ASSERT_TRUE(esperar([&] { return estado.limpieza_iniciada.load() && linea_libre(); }));
    EXPECT_EQ(fs::last_write_time(marca), guardado);

    {
        // As the upkeep drops a document found closed with nothing left to upload.
        std::lock_guard lock(estado.mutex_documentos);
        estado.documentos.clear();
    }
    const auto eventos = eventos_docs().size();
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return eventos_docs().size() > eventos && documentos().size() == 1 && linea_libre(); }));
    EXPECT_EQ(documentos()[0].ruta, copia().string());
    EXPECT_EQ(leer_fichero(copia()), "contenido v2");
    EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));
}

// A second open of the document asked for while the first downloads runs after it, on the
// document's line, and finds its entry: one request of each kind, one entry, one copy.
TEST_F(Apertura, DosAperturasALaVezDejanUnaSolaEntrada) {
    servidor.ajustar("GET", "/api/documentos/7", {.puerta = true, .veces = 1});
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return apertura_en_espera(); }));
    servidor.abrir_puertas();
    ASSERT_TRUE(grabador.esperar_lanzados(2));
    ASSERT_TRUE(esperar([&] { return acciones().size() == 3; }));
    EXPECT_EQ(acciones(), (std::vector<std::string>{"bloquear", "abierto", "abierto"}));
    EXPECT_EQ(grabador.lanzados(), (std::vector<std::string>{copia().string(), copia().string()}));
    EXPECT_EQ(peticiones_documento("GET").size(), 1u);
    // The later one found the copy listed and opened it again, as a reuse does (which sends no list
    // event).
    ASSERT_TRUE(esperar([&] { return !eventos_docs().empty(); }));
    EXPECT_EQ(eventos_docs().size(), 1u);
    EXPECT_EQ(documentos().size(), 1u);
    EXPECT_TRUE(documentos()[0].bloqueo_activo);
    EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));

    arrancar_sincronizacion();
    reescribir(copia(), "contenido v2", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(esperar([&] { return servidor.documento(kClave)->contenido == "contenido v2"; }));
    ASSERT_TRUE(esperar_pasadas(2));
    EXPECT_EQ(peticiones_documento("PUT").size(), 1u);
}

struct CasoCruce {
    std::string nombre;
    Ajuste bajada_retenida;
    std::vector<std::string> acciones;
    std::size_t entradas;  // the copy, and an error line when the held download failed
};

void PrintTo(const CasoCruce& c, std::ostream* os) { *os << c.nombre; }

class AperturasCruzadas : public Apertura, public ::testing::WithParamInterface<CasoCruce> {};

// The first open's download is held while the document is opened a second time: the second waits
// for the first. Whatever the held download then brings, one copy is listed, the user's edit in it
// stays, and so does the lock its entry holds.
TEST_P(AperturasCruzadas, LaCopiaEditadaYSuBloqueoSeQuedan) {
    servidor.ajustar("GET", "/api/documentos/7", GetParam().bajada_retenida);
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(servidor.esperar_retenidas(1));
    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(esperar([&] { return apertura_en_espera(); }));

    servidor.abrir_puertas();
    // The program and "abierto" come before the copy's marker is placed; the list event that ends the
    // open that placed the copy comes after it (one for each line: a failed open sends one too).
    ASSERT_TRUE(esperar([&] {
        return acciones().size() >= GetParam().acciones.size() && documentos().size() == GetParam().entradas &&
               eventos_docs().size() >= GetParam().entradas;
    }));
    ASSERT_TRUE(grabador.esperar_lanzados(GetParam().entradas == 1 ? 2 : 1));
    reescribir(copia(), "mis cambios", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(acciones(), GetParam().acciones);
    EXPECT_EQ(leer_fichero(copia()), "mis cambios");
    EXPECT_EQ(servidor.documento(kClave)->bloqueado_por, "ana");
    std::size_t copias = 0;
    for (const auto& d : documentos()) {
        if (d.es_error) continue;
        ++copias;
        EXPECT_EQ(d.ruta, copia().string());
        EXPECT_TRUE(d.bloqueo_activo);
    }
    EXPECT_EQ(copias, 1u);
    EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AperturasCruzadas,
    ::testing::Values(
        // The waiting open then opens the listed copy again.
        CasoCruce{"bajada_completa", {.puerta = true, .veces = 1}, {"bloquear", "abierto", "abierto"}, 1},
        // The first lists an error line and gives its lock back; then the second runs through.
        CasoCruce{"bajada_fallida", {.puerta = true, .corte = Corte::AntesDeResponder, .veces = 1},
                  {"bloquear", "liberar", "bloquear", "abierto"}, 2}),
    [](const auto& info) { return info.param.nombre; });

// Keys that a character filter would make alike, "." and "..", and one key on two servers: each
// document gets a copy of its own in the session folder, and opening one never writes into another's.
TEST_F(Apertura, CadaDocumentoDeCadaServidorTieneSuPropiaCopia) {
    ServidorPrueba otro({.direccion = "127.0.0.3"});
    otro.anadir_usuario("ana", kToken);
    admitir(otro);
    struct Caso {
        ServidorPrueba* servidor;
        std::string clave;
    };
    const std::vector<Caso> casos = {{&servidor, "7"},  {&servidor, "7 "}, {&servidor, "7/"}, {&servidor, "7%"},
                                     {&servidor, "."},  {&servidor, ".."}, {&otro, "7"},      {&otro, "7 "}};
    const auto contenido = [](const Caso& c) { return c.servidor->base() + " " + c.clave; };
    for (const auto& c : casos) c.servidor->anadir_documento(c.clave, contenido(c));

    for (std::size_t i = 0; i < casos.size(); ++i) {
        ASSERT_TRUE(abierto(parametros({{"clave", casos[i].clave}, {"servidor", casos[i].servidor->base()}})));
        ASSERT_TRUE(esperar([&] { return eventos_docs().size() == i + 1; })) << casos[i].clave;
        // The user edits the first copy before the others are opened.
        if (i == 0) reescribir(copia(), "mis cambios", fs::file_time_type::clock::now());
    }

    const auto docs = documentos();
    ASSERT_EQ(docs.size(), casos.size());
    std::set<std::string> rutas;
    for (std::size_t i = 0; i < casos.size(); ++i) {
        EXPECT_FALSE(docs[i].es_error) << docs[i].estado;
        EXPECT_EQ(docs[i].clave, casos[i].clave);
        EXPECT_EQ(fs::path(docs[i].ruta).parent_path(), estado.carpeta_sesion) << docs[i].ruta;
        EXPECT_EQ(leer_fichero(docs[i].ruta), i == 0 ? "mis cambios" : contenido(casos[i])) << docs[i].ruta;
        rutas.insert(docs[i].ruta);
    }
    EXPECT_EQ(rutas.size(), casos.size());
    EXPECT_EQ(docs[0].ruta, copia().string());
    EXPECT_EQ(fs::path(docs[6].ruta).filename(), "informe - 7" + marca_servidor(otro.base()) + ".txt");
    EXPECT_EQ(ficheros_sesion().size(), 2 * casos.size());
}

// Two documents whose copy names meet: a name that ends in ".sync", a name whose marker would be
// the other's copy, or the very same name. Opened in either order, each copy gets a name of its own
// that is no marker's, each marker stays the marker of its own copy, and edits of one never
// touch the other's copy, nor reach the other document on the server.
struct DocumentoDePar {
    std::string clave;
    std::string nombre;
    std::string copia;  // the copy's file name
};

struct CasoPar {
    std::string nombre;
    DocumentoDePar primero;
    DocumentoDePar segundo;
};

void PrintTo(const CasoPar& c, std::ostream* os) { *os << c.nombre; }

class CopiasYMarcas : public Apertura, public ::testing::WithParamInterface<CasoPar> {
protected:
    // The listed copy of the document.
    fs::path ruta_de(const std::string& clave) {
        for (const auto& d : documentos()) {
            if (d.clave == clave && !d.ruta.empty()) return d.ruta;
        }
        return {};
    }
    // Saves the copy and waits until the server has that version and the marker says so.
    void editar(const std::string& clave, const std::string& texto, HoraFichero hora) {
        const fs::path ruta = ruta_de(clave);
        reescribir(ruta, texto, hora);
        ASSERT_TRUE(esperar([&] {
            std::error_code ec;
            return servidor.documento(clave)->contenido == texto &&
                   fs::last_write_time(ruta.string() + ".sync", ec) == hora;
        })) << clave;
    }
};

TEST_P(CopiasYMarcas, NuncaSeConfunden) {
    const auto& [_, primero, segundo] = GetParam();
    for (const auto* d : {&primero, &segundo}) servidor.anadir_documento(d->clave, d->clave + " v1");
    arrancar_sincronizacion();
    // Settled times, before the open's own.
    const auto ahora = fs::file_time_type::clock::now() - std::chrono::seconds(60);

    ASSERT_TRUE(abierto(parametros({{"clave", primero.clave}, {"nombre", primero.nombre}})));
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    editar(primero.clave, primero.clave + " editado", ahora + std::chrono::seconds(5));

    ASSERT_TRUE(abierto(parametros({{"clave", segundo.clave}, {"nombre", segundo.nombre}})));
    ASSERT_TRUE(grabador.esperar_lanzados(2));
    const fs::path a = ruta_de(primero.clave);
    const fs::path b = ruta_de(segundo.clave);
    EXPECT_EQ(a.filename(), primero.copia);
    EXPECT_EQ(b.filename(), segundo.copia);
    EXPECT_EQ(leer_fichero(b), segundo.clave + " v1");
    editar(segundo.clave, segundo.clave + " editado", ahora + std::chrono::seconds(10));
    editar(primero.clave, primero.clave + " otra vez", ahora + std::chrono::seconds(15));
    ASSERT_TRUE(esperar_pasadas(2));

    EXPECT_EQ(servidor.documento(primero.clave)->contenido, primero.clave + " otra vez");
    EXPECT_EQ(servidor.documento(segundo.clave)->contenido, segundo.clave + " editado");
    EXPECT_EQ(leer_fichero(a), primero.clave + " otra vez");
    EXPECT_EQ(leer_fichero(b), segundo.clave + " editado");
    std::vector<std::string> esperados{primero.copia, primero.copia + ".sync", segundo.copia, segundo.copia + ".sync"};
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(ficheros_sesion(), esperados);
    for (const auto& ruta : {a, b}) EXPECT_EQ(leer_fichero(ruta.string() + ".sync"), texto_marca(*version_copia(ruta))) << ruta;

    // A later run's sweep, with the second copy saved again and not uploaded: only the first goes.
    app.runtime().detener();
    reescribir(b, "sin subir", ahora + std::chrono::seconds(20));
    limpiar_carpeta_sesion(estado.carpeta_sesion);
    EXPECT_EQ(ficheros_sesion(), (std::vector<std::string>{segundo.copia, segundo.copia + ".sync"}));
    EXPECT_EQ(leer_fichero(b), "sin subir");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CopiasYMarcas,
    ::testing::Values(
        CasoPar{"acabado_en_sync_primero", {"9", "a - 5.x.sync", "a - 5.x - 9.sync"}, {"5", "a.x - 9", "a - 5 (2).x - 9"}},
        CasoPar{"acabado_en_sync_despues", {"5", "a.x - 9", "a - 5.x - 9"}, {"9", "a - 5.x.sync", "a - 5.x - 9 (2).sync"}},
        // Two keys and names that make one name.
        CasoPar{"mismo_nombre", {"5.x", "a", "a - 5.x"}, {"5", "a.x", "a - 5 (2).x"}}),
    [](const auto& info) { return info.param.nombre; });

TEST_F(Apertura, CopiaSinSyncDeUnaVersionNiBloqueaNiSeLista) {
    servidor.con_estado([](EstadoServidor& e) { e.documentos[kClave].versiones["2.10"] = "version antigua"; });
    ASSERT_TRUE(abierto(parametros({{"sinsync", "1"}, {"version", "2.10"}})));
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    const fs::path lanzado = grabador.lanzados()[0];
    EXPECT_TRUE(encaja(lanzado.filename().string(), "informe - v2.10 (+).txt"))
        << lanzado;
    EXPECT_EQ(leer_fichero(lanzado), "version antigua");
    EXPECT_EQ(fs::status(lanzado).permissions() & fs::perms::owner_write, fs::perms::none);
    const auto gets = peticiones_documento("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].consulta, "version=2.10");
    EXPECT_TRUE(acciones().empty());
    EXPECT_TRUE(documentos().empty());
}

// An open waits behind whatever of its document is on its way, as long as a server takes, holding
// the page's texts (of any size): it is charged to the process's bound on waiting calls, and an open
// with no room is refused busy at once, never queued.
TEST_F(Apertura, UnaAperturaQueEsperaCargaSusTextosYSinSitioOyeOcupado) {
    auto& presupuesto = presupuesto_espera();
    const std::size_t antes = presupuesto.en_uso();
    const std::string titulo(std::size_t{1} << 20, 't');
    auto turno = tomar_linea(estado.lineas, servidor.base(), kClave);
    ASSERT_TRUE(turno.has_value());

    ASSERT_TRUE(abrir_documento(app, parametros({{"titulo", titulo}})).has_value());
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!apertura_en_espera() && std::chrono::steady_clock::now() < limite) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(apertura_en_espera());
    EXPECT_GE(presupuesto.en_uso(), antes + titulo.size());

    // The rest of the bound taken, as other waiting calls would: no open queues any more.
    auto resto = presupuesto.reservar(presupuesto.total() - presupuesto.en_uso());
    ASSERT_TRUE(resto.has_value());
    const auto tareas = app.tareas_lanzadas();
    EXPECT_EQ(abrir_documento(app, parametros()), std::unexpected(std::string(kOcupadoEnEspera)));
    EXPECT_EQ(abrir_documento_cmd(app, parametros({{"titulo", titulo}})),
              std::unexpected(std::string(kOcupadoEnEspera)));
    EXPECT_EQ(app.tareas_lanzadas(), tareas);
    resto.reset();

    // Closing drops the waiting open, and its charge goes back with it.
    cerrar_lineas(estado.lineas);
    turno.reset();
    EXPECT_EQ(presupuesto.en_uso(), antes);
    EXPECT_FALSE(apertura_en_espera());
}

TEST_F(Apertura, SinTokenNoHaceNada) {
    auto p = parametros();
    p.erase("token");
    const auto tareas = app.tareas_lanzadas();
    ASSERT_TRUE(abrir_documento(app, p).has_value());
    EXPECT_EQ(app.tareas_lanzadas(), tareas);
    EXPECT_TRUE(app.avisos().empty());
    EXPECT_TRUE(servidor.peticiones().empty());
}

TEST_F(Apertura, UnEnlaceQueNombraOtroServidorSeRechazaSinEnviarNada) {
    ServidorPrueba ajeno({.direccion = "127.0.0.3"});
    ajeno.anadir_usuario("ana", kToken);
    ajeno.anadir_documento(kClave, "de otro");
    const auto p = parametros({{"servidor", ajeno.base()}});

    abrir_documento_enlace(app, p);
    const auto comando = abrir_documento_cmd(app, p);

    ASSERT_FALSE(comando.has_value());
    const std::string texto =
        "El servidor \"" + ajeno.base() + "\" no es el servidor configurado en Quendra Dazo: el documento no se abre.";
    EXPECT_EQ(comando.error(), texto);
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"No se abre el documento", texto, ""}}));
    EXPECT_EQ(app.tareas_lanzadas(), 0u);
    EXPECT_TRUE(ajeno.peticiones().empty());
    EXPECT_TRUE(servidor.peticiones().empty());
}

// Any web page can start a deep link, so a link gets the configured server only; a page in an
// admitted window keeps the permission table's origins.
TEST_F(Apertura, UnEnlaceSoloAbreDelServidorConfigurado) {
    ServidorPrueba admitido({.direccion = "127.0.0.3"});
    admitido.anadir_usuario("ana", kToken);
    admitido.anadir_documento(kClave, "del admitido");
    admitir(admitido);
    const auto p = parametros({{"servidor", admitido.base()}});

    abrir_documento_enlace(app, p);
    const std::string texto =
        "El servidor \"" + admitido.base() + "\" no es el servidor configurado en Quendra Dazo: el documento no se abre.";
    EXPECT_EQ(app.avisos(), (std::vector<AvisoMostrado>{{"No se abre el documento", texto, ""}}));
    EXPECT_EQ(app.tareas_lanzadas(), 0u);
    EXPECT_TRUE(admitido.peticiones().empty());
    EXPECT_TRUE(servidor.peticiones().empty());

    abrir_documento_enlace(app, parametros());
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    EXPECT_EQ(grabador.lanzados(), std::vector<std::string>{copia().string()});
    EXPECT_EQ(leer_fichero(copia()), "contenido v1");

    ASSERT_TRUE(abierto(p));
    ASSERT_TRUE(grabador.esperar_lanzados(2));
    EXPECT_EQ(fs::path(grabador.lanzados()[1]).filename(), "informe - 7" + marca_servidor(admitido.base()) + ".txt");
    EXPECT_EQ(leer_fichero(grabador.lanzados()[1]), "del admitido");
}

// Another local user made our temporary base first: the run takes a private one of its own, and
// documents still open there.
TEST_F(Apertura, UnaBaseTemporalAjenaNoImpideAbrir) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
    const fs::path ajena = entorno.temporal() / ("quendra-" + std::to_string(::getuid()));
    ASSERT_EQ(::chown(ajena.c_str(), 65534, 65534), 0);
    const auto carpeta = carpeta_sesion_para(RelojPared::now());
    ASSERT_TRUE(carpeta.has_value()) << carpeta.error();
    EXPECT_FALSE(carpeta->string().starts_with(ajena.string() + "/")) << *carpeta;
    estado.carpeta_sesion = *carpeta;

    ASSERT_TRUE(abierto(parametros()));
    ASSERT_TRUE(grabador.esperar_lanzados(1));
    EXPECT_EQ(grabador.lanzados(), std::vector<std::string>{copia().string()});
    EXPECT_EQ(leer_fichero(copia()), "contenido v1");
}

}  // namespace
}  // namespace quendra::pruebas
