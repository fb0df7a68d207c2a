// What a server answers is not taken on its word: a lookup reads only the rows it answers, refuses
// values and columns longer than its statement allows, and a listing's answer stays within its byte
// bound however long the server goes on; its memory stays bounded with it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "acciones/sqlserver/consultas.h"
#include "acciones/sqlserver/sentencias.h"
#include "sqlserver/comun.h"

namespace quendra::pruebas {
namespace {

using sqlserver::sqlserver_fila;
using sqlserver::sqlserver_listar;

std::optional<std::string> t(std::string s) { return s; }

// A server whose every answer is these columns, then rows made by `fila(n)` (n from 0 in each answer)
// without end; `servidas` counts the rows it sent in all.
OpcionesTds sin_fin(std::vector<std::string> columnas, std::function<FilaTds(std::uint64_t)> fila,
                    std::shared_ptr<std::atomic<std::uint64_t>> servidas) {
    OpcionesTds o;
    o.responder = [columnas = std::move(columnas), fila = std::move(fila), servidas](const PeticionTds&) {
        RespuestaTds r{columnas, {}, std::nullopt};
        r.mas_filas = [fila, servidas, n = std::make_shared<std::uint64_t>(0)]() -> std::optional<FilaTds> {
            ++*servidas;
            return fila((*n)++);
        };
        return r;
    };
    return o;
}

TEST(SqlServerRespuestas, SoloSeLeenLasFilasQueSeContestan) {
    auto servidas = std::make_shared<std::atomic<std::uint64_t>>(0);
    ServidorTds srv(sin_fin({"C0", "C1"},
                            [](std::uint64_t n) { return FilaTds{t("k" + std::to_string(n)), t("t" + std::to_string(n))}; },
                            servidas));
    // The row lookup answers the first row of a server that never ends its rows.
    auto fila = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", {"A", "B"});
    ASSERT_TRUE(fila.has_value()) << fila.error();
    EXPECT_EQ(*fila, (MapaTextos{{"A", "k0"}, {"B", "t0"}}));

    // The listing answers its statement's cap of rows and no more.
    auto lista = sqlserver_listar(conexion_para(en_puerto(srv.puerto())), "Nombre");
    ASSERT_TRUE(lista.has_value()) << lista.error();
    const auto p = pares(*lista);
    ASSERT_EQ(p.size(), sqlserver::kMaxFilasLista);
    EXPECT_EQ(p.front(), (FilaLista{"k0", "t0"}));
    EXPECT_EQ(p.back().k, "k" + std::to_string(sqlserver::kMaxFilasLista - 1));
}

TEST(SqlServerRespuestas, ValoresYColumnasMasLargosDeLoQuePideLaSentencia) {
    const std::string valor_largo = "Error en la consulta externa: " + std::string(sqlserver::kValorLargo);
    struct Caso {
        const char* nombre;
        RespuestaTds respuesta;
        std::optional<std::string> error;  // none: answers the value, or what the driver keeps of it
    };
    std::string clave_g;  // 2000 G clefs: 4000 UTF-16 units in 8000 bytes of UTF-8
    for (int i = 0; i < 2000; ++i) clave_g += "𝄞";
    const std::vector<Caso> casos = {
        {"4000 units, surrogate pairs counted as two", RespuestaTds{{"C0"}, {{t(clave_g)}}, std::nullopt}, std::nullopt},
        {"4000 plain characters", RespuestaTds{{"C0"}, {{t(std::string(4000, 'x'))}}, std::nullopt}, std::nullopt},
        {"a column declared one character longer",
         RespuestaTds{{"C0"}, {{t(std::string(4001, 'x'))}}, std::nullopt, {}, 8002, false}, valor_largo},
        {"a column declared NVARCHAR(MAX)",
         RespuestaTds{{"C0"}, {{t(std::string(9000, 'x'))}}, std::nullopt, {}, 8000, true}, valor_largo},
        {"more columns than asked for", RespuestaTds{{"C0", "C1"}, {{t("x"), t("y")}}, std::nullopt},
         "Error en la consulta externa: " + std::string(sqlserver::kColumnasDeMas)},
        // Longer than its column says: the driver keeps at most what the column holds.
        {"a value longer than its column", RespuestaTds{{"C0"}, {{t(std::string(5000, 'x'))}}, std::nullopt},
         std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        OpcionesTds o;
        o.responder = [&c](const PeticionTds&) { return c.respuesta; };
        ServidorTds srv(o);
        auto r = sqlserver_fila(conexion_para(en_puerto(srv.puerto())), "1", {"A"});
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        const std::string& enviado = *c.respuesta.filas.at(0).at(0);
        if (enviado.size() <= 4000 || enviado == clave_g) {
            EXPECT_EQ(r->at("A"), enviado);
        } else {
            EXPECT_LE(r->at("A").size(), 4000u);
        }
    }
}

struct Medida {
    long pico_kib = -1;
    std::string resultado;
    bool desbocada = false;  // killed: it went far past any bound
};

long residente_kib(pid_t pid) {
    std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.starts_with("VmRSS:")) return std::stol(linea.substr(6));
    }
    return -1;
}

// One listing to `puerto`, in consultar_y_medir. A child that grows past 3 GiB is killed there, so a
// broken bound fails the test instead of taking the machine.
Medida medir(std::uint16_t puerto, std::optional<std::chrono::milliseconds> limite = std::nullopt) {
    char informe[] = "/tmp/quendra-sql-medida-XXXXXX";
    const int fd = ::mkstemp(informe);
    EXPECT_GE(fd, 0);
    ::close(fd);
    const std::string programa = std::string(QUENDRA_DIR_BINARIOS) + "/tests/sqlserver/consultar_y_medir";
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_addopen(&acciones, 1, informe, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{programa, std::to_string(puerto)};
    if (limite) argv.push_back(std::to_string(limite->count()));
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid = 0;
    const int e = posix_spawn(&pid, programa.c_str(), &acciones, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&acciones);
    Medida m;
    EXPECT_EQ(e, 0) << programa;
    if (e != 0) return m;
    for (;;) {
        int estado = 0;
        if (::waitpid(pid, &estado, WNOHANG) == pid) break;
        if (residente_kib(pid) > 3L * 1024 * 1024) {
            m.desbocada = true;
            ::kill(pid, SIGKILL);
        }
        ::usleep(20 * 1000);
    }
    std::ifstream f(informe);
    f >> m.pico_kib;
    f.ignore();
    std::getline(f, m.resultado);
    ::unlink(informe);
    return m;
}

TEST(SqlServerRespuestas, UnServidorSinFinLlegaAlLimiteDeLaRespuestaConLaMemoriaAcotada) {
    // Values of control characters, each written as six in the answer's JSON: the bound is on the
    // answer as the page gets it, reached here after about 90 MB on the wire.
    const std::string raro(4000, '\x01');
    auto servidas = std::make_shared<std::atomic<std::uint64_t>>(0);
    ServidorTds srv(sin_fin({"K", "T"}, [raro](std::uint64_t) { return FilaTds{raro, raro}; }, servidas));
    const Medida m = medir(srv.puerto());
    ASSERT_FALSE(m.desbocada) << "the listing went past 3 GiB";
    EXPECT_EQ(m.resultado, sqlserver::kRespuestaGrande);
    EXPECT_LT(*servidas, sqlserver::kMaxFilasLista) << "the bound, not the row cap, ended it";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the lookup";
#endif
    // The answer's 256 MiB and the client: generous (twice the bound), where it used to grow without
    // end.
    EXPECT_LT(m.pico_kib, 512L * 1024) << "peak " << m.pico_kib << " KiB";
}

TEST(SqlServerRespuestas, UnServidorQueNoCallaSusMensajesNoLlenaLaMemoria) {
    // Short messages without end before the result: the driver keeps each one until its call
    // returns, which it never does; they reach it only so far, and the statement's limit ends it.
    OpcionesTds o;
    o.responder = [](const PeticionTds&) {
        RespuestaTds r{{"K", "T"}, {{std::string("1"), std::string("uno")}}, std::nullopt};
        r.largo_avisos = 1;
        r.otro_aviso = [] { return true; };
        return r;
    };
    ServidorTds srv(o);
    const Medida m = medir(srv.puerto(), std::chrono::seconds(8));
    ASSERT_FALSE(m.desbocada) << "the listing went past 3 GiB";
    EXPECT_EQ(m.resultado, sqlserver::kConsultaVencida);
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "with AddressSanitizer the resident size measures its shadow memory, not the lookup";
#endif
    // It grew by about 40 MiB a second, to gigabytes within the limit; now a few MiB.
    EXPECT_LT(m.pico_kib, 128L * 1024) << "peak " << m.pico_kib << " KiB";
}

}  // namespace
}  // namespace quendra::pruebas
