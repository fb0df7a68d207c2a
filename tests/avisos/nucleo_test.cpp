// The arithmetic and texts behind notices, confirmations, links and the single-instance channel,
// without a display.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/ventanas/colocacion.h"
#include "app/ventanas/consulta_confirmar.h"
#include "app/instancia/enlaces.h"
#include "app/instancia/tramas.h"

namespace quendra {
namespace {

TEST(Colocacion, AbajoDerechaDelMonitorPrincipal) {
    struct Caso {
        MonitorFisico monitor;
        int ancho, alto;
        std::pair<int, int> esperado;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Caso casos[] = {
        {{0, 0, 1920, 1080, 1.0}, 340, 62, {1920 - 16 - 340, 1080 - 72 - 62}},
        // Scale 1.5: margins 24 and 108; the notice's outer size 510 x 93.
        {{0, 0, 1920, 1080, 1.5}, 510, 93, {1386, 879}},
        // Scaled margins are truncated, not rounded: 16 x 1.25 = 20, 72 x 1.25 = 90; 16 x 1.1 = 17.6.
        {{0, 0, 2560, 1440, 1.25}, 425, 78, {2560 - 20 - 425, 1440 - 90 - 78}},
        {{0, 0, 1000, 800, 1.1}, 100, 100, {1000 - 17 - 100, 800 - 79 - 100}},
        // A monitor smaller than window plus margins: clamped to 0, never negative.
        {{0, 0, 300, 100, 1.0}, 340, 62, {0, 0}},
        {{0, 0, 356, 134, 1.0}, 340, 62, {0, 0}},  // exactly 0
        {{0, 0, 357, 135, 1.0}, 340, 62, {1, 1}},
        // An undefined scale gives no margins; a huge one saturates and clamps.
        {{0, 0, 1920, 1080, nan}, 340, 62, {1580, 1018}},
        {{0, 0, 1920, 1080, 1e300}, 340, 62, {0, 0}},
        // A primary monitor that does not sit at the origin: its corner is added, and the clamp
        // keeps the window on it.
        {{1920, 0, 1920, 1080, 1.0}, 340, 62, {1920 + 1564, 946}},
        {{-1280, -200, 1280, 1024, 1.0}, 340, 62, {-1280 + 924, -200 + 890}},
        {{1920, 0, 300, 100, 1.0}, 340, 62, {1920, 0}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(posicion_abajo_derecha(c.monitor, c.ancho, c.alto), c.esperado)
            << c.monitor.ancho << "x" << c.monitor.alto << " @" << c.monitor.escala;
    }
    EXPECT_EQ(margen_escalado(16, -1.0), -16);
    EXPECT_EQ(margen_escalado(72, 1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(margen_escalado(72, -1e300), std::numeric_limits<int>::min());
}

TEST(ConsultaConfirmar, DireccionDeLaPaginaConLaPregunta) {
    // The tray's close question, when it is the run's first confirmation.
    EXPECT_EQ(pagina_confirmar(1, "¿Cerrar Quendra Dazo?",
                               "Se dejarán de sincronizar los documentos abiertos hasta que se vuelva a abrir.", "Cerrar",
                               std::string("Cancelar")),
              "confirmar.html?evento=confirmar-respuesta-1&titulo=%C2%BFCerrar+Quendra+Dazo%3F&texto=Se+dejar%C3%A1n+de+"
              "sincronizar+los+documentos+abiertos+hasta+que+se+vuelva+a+abrir.&si=Cerrar&no=Cancelar");
    // One button: no "no" at all (an empty one would still be a second button).
    EXPECT_EQ(pagina_confirmar(12, "Documento en edición", "a", "Entendido", std::nullopt),
              "confirmar.html?evento=confirmar-respuesta-12&titulo=Documento+en+edici%C3%B3n&texto=a&si=Entendido");
    EXPECT_EQ(pagina_confirmar(3, "", "", "", std::string()),
              "confirmar.html?evento=confirmar-respuesta-3&titulo=&texto=&si=&no=");
    // Characters that would break the query travel escaped; the four safe ones do not.
    EXPECT_EQ(codificar_formulario({{"texto", "a&b=c+d?e\nf %*-._~/"}}),
              "texto=a%26b%3Dc%2Bd%3Fe%0Af+%25*-._%7E%2F");
    EXPECT_EQ(etiqueta_confirmar(18446744073709551615u), "confirmar-18446744073709551615");
}

TEST(ConsultaConfirmar, RespuestaDeLaPagina) {
    struct Caso {
        const char* carga;
        bool acepta;
    };
    const Caso casos[] = {
        {R"({"acepta":true})", true},   {R"( {"acepta": true} )", true}, {R"({"acepta":false})", false},
        {R"({"acepta":"true"})", false}, {R"({"acepta":1})", false},      {R"({})", false},
        {R"([true])", false},            {"true", false},                 {"no es json", false},
        {R"({"acepta":true} x)", false}, {"", false},                     {R"({"acepta":null})", false},
    };
    for (const auto& c : casos) EXPECT_EQ(leer_acepta(c.carga), c.acepta) << c.carga;

    // Two buttons: only an accepting answer is true. One button: always true.
    EXPECT_TRUE(resultado_confirmar(true, true));
    EXPECT_FALSE(resultado_confirmar(false, true));
    EXPECT_FALSE(resultado_confirmar(std::nullopt, true));
    EXPECT_TRUE(resultado_confirmar(false, false));
    EXPECT_TRUE(resultado_confirmar(std::nullopt, false));
}

struct Rutas {
    std::vector<std::pair<std::string, MapaTextos>> llamadas;
    DestinosEnlace destinos() {
        return {[this](const MapaTextos& m) { llamadas.emplace_back("abrir", m); },
                [this](const MapaTextos& m) { llamadas.emplace_back("subir", m); }};
    }
};

TEST(Enlaces, ElHostEligeLaOperacionYLaConsultaDaLosParametros) {
    struct Caso {
        const char* enlace;
        std::vector<std::pair<std::string, MapaTextos>> esperado;
    };
    const Caso casos[] = {
        {"quendra://abrir?clave=D-1&servidor=https%3A%2F%2Fs.example%2Fcore&token=T0k",
         {{"abrir", {{"clave", "D-1"}, {"servidor", "https://s.example/core"}, {"token", "T0k"}}}}},
        {"quendra://subir?carpeta=7&servidor=s&token=t", {{"subir", {{"carpeta", "7"}, {"servidor", "s"}, {"token", "t"}}}}},
        // Form decoding: "+" is a blank, escapes decoded, bad UTF-8 replaced; the last repeat wins.
        {"quendra://abrir?titulo=Informe+anual%202024&clave=1&clave=2&x=%FF&sinsync&=v",
         {{"abrir", {{"", "v"}, {"clave", "2"}, {"sinsync", ""}, {"titulo", "Informe anual 2024"}, {"x", "\xEF\xBF\xBD"}}}}},
        {"quendra://abrir", {{"abrir", {}}}},
        {"quendra://abrir/?clave=1#frag", {{"abrir", {{"clave", "1"}}}}},
        {"  quendra://abrir?clave=1\n", {{"abrir", {{"clave", "1"}}}}},
        // The host is compared exactly: other hosts, capitals, a path instead of a host do nothing.
        {"quendra://Abrir?clave=1", {}},
        {"quendra://borrar?clave=1", {}},
        {"quendra:abrir?clave=1", {}},
        {"quendra:///abrir?clave=1", {}},
        {"quendra://ab rir?clave=1", {}},
        {"no es un enlace", {}},
        {"", {}},
    };
    for (const auto& c : casos) {
        Rutas r;
        procesar_enlace(r.destinos(), c.enlace);
        EXPECT_EQ(r.llamadas, c.esperado) << c.enlace;
    }
}

TEST(Enlaces, CargaDelEventoSeAceptaEnteraONada) {
    Rutas r;
    al_recibir_enlaces(r.destinos(), R"(["quendra://abrir?clave=1", "quendra://subir?carpeta=2"]  )");
    ASSERT_EQ(r.llamadas.size(), 2u);
    EXPECT_EQ(r.llamadas[0].first, "abrir");
    EXPECT_EQ(r.llamadas[1].first, "subir");

    for (const char* mala : {R"(["quendra://abrir?clave=1", "no es url"])", R"(["quendra://abrir?clave=1", 3])",
                             R"("quendra://abrir?clave=1")", R"(["quendra://abrir?clave=1"] x)", "no es json"}) {
        Rutas otra;
        al_recibir_enlaces(otra.destinos(), mala);
        EXPECT_TRUE(otra.llamadas.empty()) << mala;
    }
}

TEST(Enlaces, ArgumentosDeUnLanzamiento) {
    EXPECT_EQ(carga_de_argumentos({"/usr/bin/quendra-link", "--x", "quendra://abrir?clave=1", "QUENDRA://subir",
                                   "https://otro.example/"}),
              R"(["quendra://abrir?clave=1","quendra://subir"])");
    EXPECT_EQ(carga_de_argumentos({"/usr/bin/quendra-link"}), std::nullopt);

    // Bringing a window forward is skipped only for an exact, case-sensitive prefix.
    struct Caso {
        const char* argumento;
        bool enlace;
    };
    for (const Caso& c : {Caso{"quendra://abrir", true}, Caso{"quendra://", true}, Caso{"QUENDRA://abrir", false},
                          Caso{"quendra:/", false}, Caso{"quendra:abrir", false}, Caso{"", false}}) {
        EXPECT_EQ(empieza_por_enlace(c.argumento), c.enlace) << c.argumento;
    }
}

TEST(Enlaces, FicherosDeRegistro) {
    EXPECT_EQ(fichero_escritorio_enlaces("/opt/Quendra Dazo/quendra-link"),
              "[Desktop Entry]\nType=Application\nName=Quendra Dazo\nExec=\"/opt/Quendra Dazo/quendra-link\" %u\n"
              "MimeType=x-scheme-handler/quendra;\nNoDisplay=true\nTerminal=false\n");
    EXPECT_EQ(fichero_escritorio_enlaces("/usr/lib/quendra/quendra-link"),
              "[Desktop Entry]\nType=Application\nName=Quendra Dazo\nExec=/usr/lib/quendra/quendra-link %u\n"
              "MimeType=x-scheme-handler/quendra;\nNoDisplay=true\nTerminal=false\n");
    // Quote, dollar, backquote, backslash and percent escaped for the Exec format and the value.
    EXPECT_NE(fichero_escritorio_enlaces("/a\"$`\\%b").find("Exec=\"/a\\\\\"\\\\$\\\\`\\\\\\\\%%b\" %u\n"),
              std::string::npos);

    const std::string nuestro = "x-scheme-handler/quendra=com.quendra.desktop.enlaces.desktop;";
    EXPECT_EQ(mimeapps_con_predeterminado(""), "[Default Applications]\n" + nuestro + "\n");
    EXPECT_EQ(mimeapps_con_predeterminado("[Default Applications]\ntext/html=nav.desktop;\n"
                                          "x-scheme-handler/quendra=viejo.desktop;\n[Added Associations]\na=b;\n"),
              "[Default Applications]\ntext/html=nav.desktop;\n" + nuestro + "\n[Added Associations]\na=b;\n");
    EXPECT_EQ(mimeapps_con_predeterminado("[Added Associations]\na=b;\n[Default Applications]\nt=n;\n"),
              "[Added Associations]\na=b;\n[Default Applications]\nt=n;\n" + nuestro + "\n");
    EXPECT_EQ(mimeapps_con_predeterminado("[Added Associations]\na=b;\n"),
              "[Added Associations]\na=b;\n[Default Applications]\n" + nuestro + "\n");
}

TEST(Tramas, MensajesEnterosPorTrozosYErrores) {
    const PeticionSegunda p{{"/bin/q", "quendra://abrir?clave=1", "con \"comillas\" y ñ", "\xFF"}, "/tmp"};
    const std::string dos = trama_segunda(p) + trama(kTipoRecibido);

    // Delivered a byte at a time, the reader hands out whole messages only, in order.
    LectorTramas lector;
    std::vector<Mensaje> vistos;
    for (char c : dos) {
        lector.anadir(std::string_view(&c, 1));
        while (auto m = lector.siguiente()) {
            ASSERT_TRUE(*m) << m->error();
            vistos.push_back(**m);
        }
    }
    ASSERT_EQ(vistos.size(), 2u);
    const auto leida = leer_segunda(vistos[0]);
    ASSERT_TRUE(leida);
    EXPECT_EQ(leida->argumentos, (std::vector<std::string>{"/bin/q", "quendra://abrir?clave=1", "con \"comillas\" y ñ",
                                                           "\xEF\xBF\xBD"}));
    EXPECT_EQ(leida->directorio, "/tmp");
    EXPECT_EQ(vistos[1].tipo, kTipoRecibido);
    EXPECT_FALSE(leer_segunda(vistos[1]));

    auto con_longitud = [](std::string cuerpo) {
        const auto n = static_cast<std::uint32_t>(cuerpo.size());
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)} +
               cuerpo;
    };
    const std::string malas[] = {
        std::string("\x7F\xFF\xFF\xFF", 4),  // announces far too much
        con_longitud("[1,2]"),
        con_longitud(R"({"tipo":3})"),
        con_longitud("no json"),
    };
    for (const auto& m : malas) {
        LectorTramas l;
        l.anadir(m);
        auto r = l.siguiente();
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r);
    }
    LectorTramas l;
    l.anadir(con_longitud(R"({"tipo":"segunda-instancia","argumentos":["a",1]})"));
    auto r = l.siguiente();
    ASSERT_TRUE(r && *r);
    EXPECT_FALSE(leer_segunda(**r));
}

}  // namespace
}  // namespace quendra
