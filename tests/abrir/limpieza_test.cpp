// Sync markers and the sweep of earlier runs' session folders.

#include <gtest/gtest.h>

#include "acciones/abrir/limpieza.h"
#include "comun.h"

namespace quendra::pruebas {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

constexpr std::uint64_t kDia = 86400;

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
            escribir_fichero(r.string() + ".sync", "");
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
    limpiar_carpeta_sesion(vieja);
    EXPECT_FALSE(fs::exists(al_dia));
    EXPECT_FALSE(fs::exists(al_dia.string() + ".sync"));
    EXPECT_FALSE(fs::exists(nueva_marca));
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

TEST_F(ConEntornoAislado, LaMarcaLlevaLaHoraDeLaVersion) {
    const fs::path r = entorno.temporal() / "a.txt";
    escribir_fichero(r, "x");
    escribir_fichero(r.string() + ".sync", "contenido viejo");
    const HoraFichero version = fs::file_time_type::clock::now() - hours(7);
    marcar_sincronizado(r, version);
    EXPECT_EQ(fs::file_size(r.string() + ".sync"), 0u);
    EXPECT_EQ(fs::last_write_time(r.string() + ".sync"), version);
}

}  // namespace
}  // namespace quendra::pruebas
