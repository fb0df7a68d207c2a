// Sync markers and the sweep of earlier runs' session folders.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <set>

#include <gtest/gtest.h>

#include "acciones/abrir/limpieza.h"
#include "acciones/abrir/marcas.h"
#include "comun.h"
#include "soporte/corte.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

constexpr std::uint64_t kDia = 86400;

// The names in a folder; none when it cannot be read (or is gone).
std::set<std::string> nombres_en(const fs::path& carpeta) {
    std::set<std::string> r;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        r.insert(it->path().filename().string());
    }
    return r;
}

TEST(Limpieza, CarpetaCaducada) {
    const std::uint64_t ahora = 1'700'000'000;
    struct Caso {
        std::string nombre;
        std::uint64_t dias;
        std::optional<std::uint64_t> ahora;
        bool caducada;
    };
    const std::vector<Caso> casos = {
        {std::to_string(ahora - 30 * kDia), 30, ahora, true},
        {std::to_string(ahora - 30 * kDia + 1), 30, ahora, false},
        {std::to_string(ahora - 29 * kDia), 30, ahora, false},
        {"+" + std::to_string(ahora - 31 * kDia), 30, ahora, true},
        {"000" + std::to_string(ahora - 31 * kDia), 30, ahora, true},
        {std::to_string(ahora + 100), 0, ahora, true},
        {std::to_string(ahora + 100), 1, ahora, false},
        {"abc", 0, ahora, false},
        {"-5", 1, ahora, false},
        {"+", 1, ahora, false},
        {"12 ", 1, ahora, false},
        {"18446744073709551616", 1, ahora, false},
        {"5", 1, std::nullopt, false},
        {"5", 0, std::nullopt, true},
        {"5", std::numeric_limits<std::uint64_t>::max(), ahora, false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(carpeta_caducada(fs::path("/x/docs") / c.nombre, c.dias, c.ahora), c.caducada) << c.nombre;
    }
}

TEST(Limpieza, DiasSegunLaRespuesta) {
    EXPECT_EQ(dias_de_respuesta(200, R"({"tempDias":30})"), 30u);
    EXPECT_EQ(dias_de_respuesta(200, R"({"tempDias":0})"), 0u);
    EXPECT_EQ(dias_de_respuesta(200, R"({"tempDias":9223372036854775808})"), 0u);
    EXPECT_EQ(dias_de_respuesta(404, R"({"tempDias":30})"), 15u);
    EXPECT_EQ(dias_de_respuesta(200, R"({"otra":1})"), 15u);
    EXPECT_EQ(dias_de_respuesta(200, "no json"), 15u);
}

class Barrido : public ConEntornoAislado {
protected:
    fs::path docs = entorno.temporal() / "docs";
    HoraFichero t = fs::file_time_type::clock::now() - hours(3);

    fs::path copia(const fs::path& carpeta, const std::string& nombre, std::optional<HoraFichero> marca,
                   bool solo_lectura = false) {
        const fs::path r = carpeta / nombre;
        escribir_fichero(r, "x");
        fs::last_write_time(r, t);
        if (marca) {
            escribir_fichero(r.string() + ".sync", texto_marca(*version_copia(r)));
            fs::last_write_time(r.string() + ".sync", *marca);
        }
        if (solo_lectura) fs::permissions(r, fs::perms::owner_write, fs::perm_options::remove);
        return r;
    }
};

TEST_F(Barrido, BorraSoloLasCopiasQueElServidorTiene) {
    const fs::path vieja = docs / "100";
    const auto al_dia = copia(vieja, "al dia.docx", t);
    const auto nueva_marca = copia(vieja, "marca nueva.docx", t + hours(1));
    const auto solo_lectura = copia(vieja, "copia (copia solo lectura 5) - 1.docx", t, true);
    const auto con_cambios = copia(vieja, "con cambios.docx", t - hours(1));
    const auto sin_marca = copia(vieja, "sin marca.docx", std::nullopt);
    // Markers of the copy's very time that name another file (a save renamed over the copy) or
    // another size, or nothing at all (as earlier versions wrote them, for versions they could not
    // tell apart).
    const auto otro_fichero = copia(vieja, "otro fichero.docx", t);
    escribir_fichero(vieja / "guardando", "y");
    fs::last_write_time(vieja / "guardando", t);
    fs::rename(vieja / "guardando", otro_fichero);
    const auto otro_tamano = copia(vieja, "otro tamano.docx", t);
    auto mayor = *version_copia(otro_tamano);
    ++mayor.tamano;
    escribir_fichero(otro_tamano.string() + ".sync", texto_marca(mayor));
    fs::last_write_time(otro_tamano.string() + ".sync", t);
    const auto vacia = copia(vieja, "marca vacia.docx", t);
    escribir_fichero(vacia.string() + ".sync", "");
    fs::last_write_time(vacia.string() + ".sync", t);
    limpiar_carpeta_sesion(vieja);
    for (const auto& f : {otro_fichero, otro_tamano, vacia}) {
        EXPECT_TRUE(fs::exists(f)) << f;
        EXPECT_TRUE(fs::exists(f.string() + ".sync")) << f;
    }
    EXPECT_FALSE(fs::exists(al_dia));
    EXPECT_FALSE(fs::exists(al_dia.string() + ".sync"));
    // A marker of another version than the copy's vouches for nothing: the copy may be one the
    // server was never given.
    EXPECT_TRUE(fs::exists(nueva_marca));
    EXPECT_FALSE(fs::exists(solo_lectura));
    EXPECT_TRUE(fs::exists(con_cambios));
    EXPECT_TRUE(fs::exists(con_cambios.string() + ".sync"));
    EXPECT_TRUE(fs::exists(sin_marca));
    EXPECT_TRUE(fs::exists(vieja));

    const fs::path limpia = docs / "200";
    copia(limpia, "a.txt", t);
    limpiar_carpeta_sesion(limpia);
    EXPECT_FALSE(fs::exists(limpia));

    const fs::path huerfana = docs / "300";
    escribir_fichero(huerfana / "sola.txt.sync", "");
    limpiar_carpeta_sesion(huerfana);
    EXPECT_TRUE(fs::exists(huerfana / "sola.txt.sync"));
}

struct CasoBarrido {
    std::string nombre;
    Contestacion respuesta;
    std::vector<std::string> quedan;  // of: own, 14 days, 16 days, abc
};

void PrintTo(const CasoBarrido& c, std::ostream* os) { *os << c.nombre; }

class BarridoConServidor : public Barrido, public ::testing::WithParamInterface<CasoBarrido> {};

TEST_P(BarridoConServidor, DiasDelServidorYCarpetaPropia) {
    ServidorPrueba servidor;
    std::atomic<int> preguntas{0};
    servidor.ruta("GET", "/api/parametros/temp-dias",
                  [&](const PeticionRecibida& p, const std::vector<std::string>&, EstadoServidor&) {
                      ++preguntas;
                      EXPECT_EQ(p.cabecera("Authorization"), "Bearer tk");
                      return GetParam().respuesta;
                  });
    const auto ahora =
        std::chrono::duration_cast<std::chrono::seconds>(RelojPared::now().time_since_epoch()).count();
    const fs::path propia = docs / std::to_string(ahora);
    const std::map<std::string, fs::path> carpetas = {
        {"propia", propia},
        {"14", docs / std::to_string(ahora - 14 * kDia)},
        {"16", docs / std::to_string(ahora - 16 * kDia)},
        {"abc", docs / "abc"},
    };
    for (const auto& [_, c] : carpetas) copia(c, "a.txt", t);
    escribir_fichero(docs / "suelto.txt", "x");

    limpiar_temporales(propia, servidor.base() + "//", "tk");
    EXPECT_EQ(preguntas.load(), 1);
    std::vector<std::string> quedan;
    for (const auto& [nombre, c] : carpetas) {
        if (fs::exists(c)) quedan.push_back(nombre);
    }
    EXPECT_EQ(quedan, GetParam().quedan);
    EXPECT_TRUE(fs::exists(docs / "suelto.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, BarridoConServidor,
    ::testing::Values(CasoBarrido{"cero_dias", {200, R"({"tempDias":0})"}, {"propia"}},
                      CasoBarrido{"quince_dias", {200, R"({"tempDias":15})"}, {"14", "abc", "propia"}},
                      CasoBarrido{"sin_respuesta_valida", {404, R"({"tempDias":0})"}, {"14", "abc", "propia"}},
                      CasoBarrido{"veinte_dias", {200, R"({"tempDias":20})"}, {"14", "16", "abc", "propia"}}),
    [](const auto& info) { return info.param.nombre; });

TEST_F(ConEntornoAislado, LaLimpiezaSeIniciaUnaVezPorEjecucion) {
    EstadoAbrir estado;
    estado.carpeta_sesion = entorno.temporal() / "docs" / "1";
    AplicacionPrueba app;
    iniciar_limpieza(app, estado, "http://127.0.0.1:9", "t");
    iniciar_limpieza(app, estado, "http://127.0.0.1:9", "t");
    EXPECT_EQ(app.tareas_lanzadas(), 1u);
}

// A marker takes the time of its version, replaces only a marker of its own and only with a version
// at least as new unless that marker no longer stands for the copy, and never goes over a copy or
// over a file it did not make; no temporary is left behind.
TEST_F(ConEntornoAislado, LaMarcaLlevaLaHoraDeLaVersionYSoloSustituyeLaSuya) {
    EstadoAbrir estado;
    const fs::path carpeta = entorno.temporal() / "sesion";
    const auto ahora = fs::file_time_type::clock::now();
    const fs::path a = carpeta / "a.txt";
    escribir_fichero(a, "x");
    fs::last_write_time(a, ahora - hours(6));
    marcar_sincronizado(estado, a, version_con_hora(a, ahora - hours(7)));
    EXPECT_EQ(leer_fichero(a.string() + ".sync"), texto_marca(*version_copia(a)));
    EXPECT_EQ(fs::last_write_time(a.string() + ".sync"), ahora - hours(7));
    marcar_sincronizado(estado, a, version_con_hora(a, ahora - hours(6)));
    EXPECT_EQ(fs::last_write_time(a.string() + ".sync"), ahora - hours(6));
    marcar_sincronizado(estado, a, std::nullopt);
    EXPECT_EQ(fs::last_write_time(a.string() + ".sync"), ahora - hours(6));
    marcar_sincronizado(estado, a, version_con_hora(a, ahora - hours(8)));
    EXPECT_EQ(fs::last_write_time(a.string() + ".sync"), ahora - hours(6));
    // Saved again with an earlier time (a file finished before, renamed over the copy): the marker
    // of the newer time vouches for nothing any more, and that version's takes its place.
    fs::last_write_time(a, ahora - hours(9));
    marcar_sincronizado(estado, a, version_con_hora(a, ahora - hours(9)));
    EXPECT_EQ(fs::last_write_time(a.string() + ".sync"), ahora - hours(9));
    EXPECT_TRUE(copia_al_dia(a));

    // Where the marker would go: a file it did not make, a copy this run placed, a listed copy.
    escribir_fichero(carpeta / "b.txt.sync", "de otro");
    escribir_fichero(carpeta / "c.sync", "copia colocada");
    estado.copias_colocadas[(carpeta / "c.sync").string()] = {"http://s", "9"};
    escribir_fichero(carpeta / "d.sync", "copia listada");
    DocumentoAbierto listada;
    listada.ruta = (carpeta / "d.sync").string();
    estado.documentos.push_back(listada);
    for (const char* copia : {"b.txt", "c", "d"}) escribir_fichero(carpeta / copia, "x");
    for (const char* copia : {"b.txt", "c", "d"}) {
        marcar_sincronizado(estado, carpeta / copia, version_con_hora(carpeta / copia, ahora - hours(5)));
    }
    EXPECT_EQ(leer_fichero(carpeta / "b.txt.sync"), "de otro");
    EXPECT_EQ(leer_fichero(carpeta / "c.sync"), "copia colocada");
    EXPECT_EQ(leer_fichero(carpeta / "d.sync"), "copia listada");

    EXPECT_EQ(nombres_en(carpeta),
              (std::set<std::string>{"a.txt", "a.txt.sync", "b.txt", "b.txt.sync", "c", "c.sync", "d", "d.sync"}));
}

TEST_F(Barrido, UnPuntoSyncEsMarcaSoloJuntoASuCopia) {
    const fs::path vieja = docs / "100";
    // A document whose name ends in ".sync", and its marker.
    const auto acabada_en_sync = copia(vieja, "informe - 9.sync", t);
    // The same, never synced.
    const auto sin_marca = copia(vieja, "otro - 8.sync", std::nullopt);
    // A copy beside a newer ".sync" that holds a document: no marker, whatever its time.
    const auto junto_a_copia = copia(vieja, "a - 5.x - 9", std::nullopt);
    escribir_fichero(junto_a_copia.string() + ".sync", "copia del 9");
    fs::last_write_time(junto_a_copia.string() + ".sync", t + hours(1));
    // A marker that is a link to a newer file.
    const auto marca_enlace = copia(vieja, "enlace - 4.txt", std::nullopt);
    escribir_fichero(vieja / "nueva", "");
    fs::create_symlink("nueva", marca_enlace.string() + ".sync");
    // Temporaries of markers: of a process gone, of this very process (which writes only in its own
    // folder: an earlier run had its id), of one running, and names that only look like them.
    const std::string prefijo(kPrefijoMarcaTemporal);
    const fs::path de_muerto = vieja / (prefijo + std::to_string(pid_terminado()) + ":1");
    const fs::path de_este = vieja / (prefijo + std::to_string(::getpid()) + ":3");
    const fs::path de_vivo = vieja / (prefijo + "1:2");
    const std::vector<fs::path> falsos = {vieja / (prefijo + "0:1"), vieja / (prefijo + "-1:1"),
                                          vieja / (prefijo + "1x:1"), vieja / (prefijo + "12")};
    for (const auto& f : falsos) escribir_fichero(f, "");
    for (const auto& f : {de_muerto, de_este, de_vivo}) escribir_fichero(f, "");

    limpiar_carpeta_sesion(vieja);
    EXPECT_FALSE(fs::exists(acabada_en_sync));
    EXPECT_FALSE(fs::exists(acabada_en_sync.string() + ".sync"));
    EXPECT_TRUE(fs::exists(sin_marca));
    EXPECT_EQ(leer_fichero(junto_a_copia), "x");
    EXPECT_EQ(leer_fichero(junto_a_copia.string() + ".sync"), "copia del 9");
    EXPECT_TRUE(fs::exists(marca_enlace));
    EXPECT_FALSE(fs::exists(de_muerto));
    EXPECT_FALSE(fs::exists(de_este));
    EXPECT_TRUE(fs::exists(de_vivo));
    for (const auto& f : falsos) EXPECT_TRUE(fs::exists(f)) << f;

    // The temporary of a process gone is all that held a folder back.
    const fs::path otra = docs / "200";
    copia(otra, "b - 3.txt", t);
    escribir_fichero(otra / (prefijo + std::to_string(pid_terminado()) + ":7"), "");
    limpiar_carpeta_sesion(otra);
    EXPECT_FALSE(fs::exists(otra));
}

// An open's download stopped by a crash leaves its partial file in the session folder. The sweep
// removes one whose writer is gone, so it no longer holds the folder back; one without a stamp was
// written by an earlier version, in a run that is over. Names that only look like one stay.
TEST_F(Barrido, LasDescargasParcialesDeUnEscritorIdoSeBorran) {
    const fs::path vieja = docs / "100";
    const auto al_dia = copia(vieja, "informe - 7.txt", t);
    struct Caso {
        std::string nombre;
        bool queda;
    };
    const std::vector<Caso> casos = {
        {".descarga-" + std::to_string(pid_terminado()) + "-4.parcial", false},
        {".descarga-" + std::to_string(::getpid()) + "-5.parcial", false},  // an earlier run had this id
        {".descarga-3.parcial", false},                                      // an earlier version's
        {".descarga-1-6.parcial", true},                                     // its writer still runs
        {".descarga-.parcial", true},
        {".descarga-1x-2.parcial", true},
        {".descarga-3.parcial.txt", true},
        {"a - 1.descarga-3.parcial", true},
    };
    for (const auto& c : casos) escribir_fichero(vieja / c.nombre, "a medias");
    limpiar_carpeta_sesion(vieja);
    EXPECT_FALSE(fs::exists(al_dia));
    for (const auto& c : casos) EXPECT_EQ(fs::exists(vieja / c.nombre), c.queda) << c.nombre;

    // The partial file of a crashed open is all that held a folder back.
    const fs::path otra = docs / "200";
    copia(otra, "b - 3.txt", t);
    escribir_fichero(otra / ".descarga-12.parcial", "a medias");
    limpiar_carpeta_sesion(otra);
    EXPECT_FALSE(fs::exists(otra));
}

// The kernel stops the marker's writer at one of its calls, killing it or failing the call, while
// the copy holds a version saved after the one being marked. Whatever the step, the marker never
// claims the saved version, so the sweep keeps the copy (and removes the temporary a killed
// writer leaves).
struct CasoCorteMarca {
    std::string nombre;
    std::vector<long> llamadas;  // system calls stopped; none: the marker is written whole
    std::uint32_t accion = SECCOMP_RET_KILL_PROCESS;
    bool marca_nueva = false;  // the marker of the marked version took its place
};

void PrintTo(const CasoCorteMarca& c, std::ostream* os) { *os << c.nombre; }

// Installs in this process a filter that answers `accion` to the given system calls.
bool filtrar_llamadas(const std::vector<long>& llamadas, std::uint32_t accion) {
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const long n : llamadas) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(n), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, accion));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog programa{static_cast<unsigned short>(f.size()), f.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) == 0;
}

class CorteMarca : public Barrido, public ::testing::WithParamInterface<CasoCorteMarca> {};

TEST_P(CorteMarca, LaCopiaGuardadaDespuesSobreviveAlBarrido) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    const fs::path vieja = docs / "100";
    EstadoAbrir estado;
    // Opened at t - 2h, uploaded at t - 1h while the user saved again at t.
    const auto ruta = copia(vieja, "informe - 7.txt", std::nullopt);
    marcar_sincronizado(estado, ruta, version_con_hora(ruta, t - hours(2)));
    ASSERT_EQ(fs::last_write_time(ruta.string() + ".sync"), t - hours(2));

    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        if (!GetParam().llamadas.empty() && !filtrar_llamadas(GetParam().llamadas, GetParam().accion)) ::_exit(3);
        marcar_sincronizado(estado, ruta, version_con_hora(ruta, t - hours(1)));
        ::_exit(0);
    }
    int fin = 0;
    ASSERT_EQ(::waitpid(hijo, &fin, 0), hijo);
    const bool matado = GetParam().accion == SECCOMP_RET_KILL_PROCESS && !GetParam().llamadas.empty();
    if (matado) {
        ASSERT_TRUE(WIFSIGNALED(fin)) << fin;
        EXPECT_EQ(WTERMSIG(fin), SIGSYS);
    } else {
        ASSERT_TRUE(WIFEXITED(fin) && WEXITSTATUS(fin) == 0) << fin;
    }
    const auto antes = nombres_en(vieja);
    EXPECT_EQ(std::ranges::count_if(antes, [](const std::string& n) { return dueno_de_marca_temporal(n).has_value(); }),
              matado ? 1 : 0);
    const auto marca = fs::last_write_time(ruta.string() + ".sync");
    EXPECT_EQ(marca, GetParam().marca_nueva ? t - hours(1) : t - hours(2));

    limpiar_carpeta_sesion(vieja);
    EXPECT_EQ(leer_fichero(ruta), "x");
    EXPECT_EQ(nombres_en(vieja), (std::set<std::string>{"informe - 7.txt", "informe - 7.txt.sync"}));

    // With the saved version marked, the same sweep deletes the copy: it would have seen a lying marker.
    marcar_sincronizado(estado, ruta, version_con_hora(ruta, t));
    limpiar_carpeta_sesion(vieja);
    EXPECT_FALSE(fs::exists(vieja));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CorteMarca,
    ::testing::Values(
        CasoCorteMarca{"muerte_al_escribir_su_linea", {SYS_write}},
        CasoCorteMarca{"muerte_al_poner_la_hora", {SYS_utimensat}},
        CasoCorteMarca{"muerte_al_volcar", {SYS_fsync}},
        CasoCorteMarca{"muerte_al_renombrar", {SYS_rename, SYS_renameat, SYS_renameat2}},
        CasoCorteMarca{"linea_fallida", {SYS_write}, SECCOMP_RET_ERRNO | ENOSPC},
        CasoCorteMarca{"hora_rechazada", {SYS_utimensat}, SECCOMP_RET_ERRNO | EPERM},
        CasoCorteMarca{"volcado_fallido", {SYS_fsync}, SECCOMP_RET_ERRNO | EIO},
        CasoCorteMarca{"renombrado_fallido", {SYS_rename, SYS_renameat, SYS_renameat2}, SECCOMP_RET_ERRNO | EIO},
        CasoCorteMarca{"sin_corte", {}, SECCOMP_RET_ALLOW, true}),
    [](const auto& info) { return info.param.nombre; });

}  // namespace
}  // namespace quendra::pruebas
