// ImageMagick as it really is. The allow-list's option counts and colour names against the installed
// convert; the memory of the largest neighbourhoods admitted, on a page at 300 dpi; and every page
// value that once started a program or connected to a host, run through the real convert (and the
// real Ghostscript) the way zone OCR and whole-document OCR run it, under strace and beside a loopback
// listener, with policies that grant every coder in the home and under XDG_CONFIG_HOME: with the
// machine's policy (Debian's), with no machine policy at all, and with Debian's refusal of PDF lifted,
// the last two in a private mount namespace (as root; skipped with a message otherwise). With PDF
// lifted, pages that keep Ghostscript busy end at the time limit and leave no file behind.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "acciones/estado_ocr_doc.h"
#include "acciones/lectura/documento.h"
#include "acciones/lectura/zonas.h"
#include "acciones/ocr/colores_imagemagick.h"
#include "acciones/ocr/ejecutor.h"
#include "acciones/ocr/herramientas_ocr.h"
#include "acciones/ocr/lineas.h"
#include "acciones/ocr/localizadores.h"
#include "acciones/ocr/opciones_imagemagick.h"
#include "acciones/ocr/politica_imagemagick.h"
#include "acciones/ocr/zonas_ocr.h"
#include "acciones/ocr_doc/documento.h"
#include "plataforma/procesos.h"
#include "servidor/servidor_prueba.h"
#include "soporte/origenes.h"
#include "taller.h"
#include "util/texto.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using Lista = std::vector<std::string>;

constexpr const char* kPoliticaMaquina = "/etc/ImageMagick-6/policy.xml";
// Set in the copy of this test program that runs in a private mount namespace: which machine policy
// it was given.
constexpr const char* kVariableEspacio = "QUENDRA_PRUEBA_IMAGEMAGICK_ESPACIO";

// The file's bytes; empty when it cannot be read.
std::string bytes_de(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool pdf_rechazado_por_la_maquina() {
    return bytes_de(kPoliticaMaquina).find(R"(rights="none" pattern="PDF")") != std::string::npos;
}

// A TCP listener on loopback that counts the connections it accepts and closes each at once (convert
// then gives up at its missing greeting).
class EscuchaQueCuenta {
public:
    EscuchaQueCuenta() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in dir{};
        dir.sin_family = AF_INET;
        dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof dir;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        puerto_ = ntohs(dir.sin_port);
        hilo_ = std::thread([this] {
            while (!parar_) {
                pollfd pf{fd_, POLLIN, 0};
                if (::poll(&pf, 1, 50) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                ++aceptadas_;
                ::close(c);
            }
        });
    }
    ~EscuchaQueCuenta() {
        parar_ = true;
        if (hilo_.joinable()) hilo_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    EscuchaQueCuenta(const EscuchaQueCuenta&) = delete;
    EscuchaQueCuenta& operator=(const EscuchaQueCuenta&) = delete;

    std::string direccion() const { return "127.0.0.1:" + std::to_string(puerto_); }
    int aceptadas() const { return aceptadas_; }

private:
    int fd_ = -1;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<int> aceptadas_{0};
    std::thread hilo_;
};

class ImagemagickReal : public pruebas::TallerOcr {
protected:
    ImagemagickReal() {
        usar_sistema();
        if (auto c = buscar_imagemagick(kImagemagickVerDefecto)) convert = *c;
        con_estado_ocr_doc([](EstadoOcrDocumento& e) { e = EstadoOcrDocumento{}; });
    }
    ~ImagemagickReal() override { con_estado_ocr_doc([](EstadoOcrDocumento& e) { e = EstadoOcrDocumento{}; }); }

    // A folder of a reading call of our own, under the temporary base as the calls' are.
    fs::path carpeta_llamada() {
        auto c = carpeta_de_llamada("quendra-ocr");
        fs::create_directories(*c);
        return *c;
    }

    fs::path convert;
};

TEST_F(ImagemagickReal, LosColoresSonLosDeConvert) {
    if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine: nothing to compare";
    const auto lista = ejecutar_herramienta(convert.string(), {"-list", "color"});
    ASSERT_TRUE(lista) << lista.error();
    std::set<std::string> suyos;
    std::istringstream lineas(*lista);
    bool tabla = false;
    for (std::string linea; std::getline(lineas, linea);) {
        if (linea.starts_with("----")) {
            tabla = true;
        } else if (tabla && !linea.empty() && linea.front() != ' ') {
            suyos.insert(minusculas_ascii(linea.substr(0, linea.find(' '))));
        }
    }
    const auto nuestros = nombres_de_color();
    EXPECT_EQ(std::set<std::string>(nuestros.begin(), nuestros.end()), suyos);
    for (const auto& nombre : suyos) EXPECT_TRUE(es_color_imagemagick(nombre)) << nombre;
}

// convert applies every option twice: its first parser checks the arguments, and then each option is
// applied again with the count of its option table. Each admitted form runs with its values and an
// option after it: a form whose second count is larger eats that option, one whose first count
// differs from ours fails the run, and either way the sentinel comment is missing. Run as every
// reading call runs convert (our policy, our PATH, the call's folder).
TEST_F(ImagemagickReal, CadaFormaAdmitidaTomaLosValoresQueConvertToma) {
    if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine: nothing to compare";
    // Values each option takes, in order; a form takes as many as its count says.
    const std::map<std::string, Lista> valores = {
        {"alpha", {"off"}},           {"background", {"white"}},
        {"black-threshold", {"10%"}}, {"blur", {"0x1"}},             {"border", {"2"}},
        {"bordercolor", {"white"}},   {"brightness-contrast", {"-10x20"}}, {"channel", {"RGB"}},
        {"colors", {"2"}},            {"colorspace", {"Gray"}},      {"compress", {"Zip"}},
        {"contrast-stretch", {"1%"}}, {"crop", {"300x100+0+0"}},     {"define", {"png:compression-level=9"}},
        {"density", {"300"}},         {"depth", {"8"}},              {"deskew", {"40%"}},
        {"dither", {"FloydSteinberg"}}, {"extent", {"700x250"}},     {"fill", {"black"}},
        {"filter", {"Lanczos"}},      {"fuzz", {"10%"}},             {"gamma", {"1.2"}},
        {"gaussian-blur", {"0x1"}},   {"grayscale", {"Rec709Luma"}}, {"gravity", {"center"}},
        {"lat", {"10x10-5%"}},        {"level", {"10%,90%"}},        {"median", {"3"}},
        {"morphology", {"Close", "Disk:2"}}, {"opaque", {"white"}},  {"profile", {"*"}},
        {"quality", {"90"}},          {"repage", {"0x0+0+0"}},       {"resample", {"150"}},
        {"resize", {"50%"}},          {"rotate", {"90"}},            {"sampling-factor", {"4:2:0"}},
        {"scale", {"50%"}},           {"set", {"comment", "hola"}},  {"sharpen", {"0x1"}},
        {"shave", {"2x2"}},           {"sigmoidal-contrast", {"3x50%"}}, {"statistic", {"Median", "3x3"}},
        {"threshold", {"50%"}},       {"type", {"Grayscale"}},       {"units", {"PixelsPerInch"}},
        {"unsharp", {"0x1"}},         {"white-threshold", {"90%"}},
    };
    // "+define" removes a setting, which must be there first.
    const std::map<std::string, Lista> antes = {{"+define", {"-define", "png:compression-level=9"}}};
    const std::map<std::string, Lista> propios = {{"+define", {"png:compression-level"}}};

    const HerramientasOcr h{convert, {}, {}, buscar_ghostscript()};
    const LugarHerramienta lugar{carpeta_llamada(), {}};
    const std::string entrada = "png:" + pruebas::fixture_ocr("nino.png").string();
    for (const auto& [forma, n] : formas_imagemagick_admitidas()) {
        const auto propio = propios.find(forma);
        const auto comun = valores.find(forma.substr(1));
        const Lista* suyos = propio != propios.end() ? &propio->second : comun != valores.end() ? &comun->second : nullptr;
        if (n > 0) {
            ASSERT_NE(suyos, nullptr) << "no sample values for " << forma;
            ASSERT_GE(suyos->size(), static_cast<std::size_t>(n)) << forma;
        }
        Lista args{entrada};
        if (auto a = antes.find(forma); a != antes.end()) args.insert(args.end(), a->second.begin(), a->second.end());
        args.push_back(forma);
        for (int k = 0; k < n; ++k) args.push_back((*suyos)[static_cast<std::size_t>(k)]);
        // The sample is one the allow-list admits: the run is one a page could ask for.
        Lista solo_la_forma(args.end() - n - 1, args.end());
        EXPECT_EQ(argumento_no_admitido(solo_la_forma, lugar.carpeta.value()), std::nullopt) << forma;
        args.insert(args.end(), {"-set", "comment", "CENTINELA", "-format", "%c", "info:"});
        const auto r = ejecutar_convert(h, args, lugar, {});
        ASSERT_TRUE(r) << forma << ": " << r.error();
        std::string resto = *r;
        while (resto.starts_with("CENTINELA")) resto.erase(0, 9);
        EXPECT_TRUE(!r->empty() && resto.empty()) << forma << " took another count of values: \"" << *r << "\"";
    }
    borrar_carpeta_ocr(*lugar.carpeta);
}

// On a page image at 300 dpi (a small image hides the cost): the neighbourhoods that took gigabytes
// of memory or ran into the time limit are refused before convert runs, and each operator at its
// largest admitted size runs, as a page's settings run, within 512 MiB of peak resident memory. Eight
// runs in two tests, each run some seconds.
class VecindadesEnUnaPaginaA4 : public ImagemagickReal {
protected:
    fs::path pagina() {
        const auto ruta = entorno.raiz() / "pagina.png";
        if (!fs::exists(ruta)) {
            const auto hecha =
                ejecutar_herramienta(convert.string(), {"-size", "2480x3508", "gradient:white-navy", ruta.string()});
            EXPECT_TRUE(hecha) << hecha.error();
        }
        return ruta;
    }

    void caben_en_memoria(const std::vector<Lista>& operadores) {
        if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine";
        constexpr std::uint64_t kTope = std::uint64_t{512} << 20;
        const auto imagen = pagina();
        const auto carpeta = carpeta_llamada();
        const auto im = preparar_imagemagick(carpeta, buscar_ghostscript());
        ASSERT_TRUE(im) << im.error();
        for (const auto& operador : operadores) {
            const std::string linea = operador.front() + " " + operador.back();
            EXPECT_EQ(argumento_no_admitido(operador, carpeta), std::nullopt) << linea;
            // The image is made whole before "info:" describes it; no page image format is encoded.
            const auto args =
                args_pagina_imagemagick(300, {}, "ZIP", operador, "png:" + imagen.string(), std::nullopt, "info:");
            const auto r = ejecutar_programa(
                orden_con_ghostscript(convert, args, *im, LugarHerramienta{carpeta, {}}, {}, kLimiteImagemagick));
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->codigo, 0) << linea << ": " << r->errores;
            EXPECT_FALSE(r->tiempo_agotado) << linea;
            EXPECT_NE(r->salida.find("2480x3508"), std::string::npos) << linea << ": " << r->salida;
            EXPECT_GT(r->memoria_maxima, 0u) << linea;
            EXPECT_LT(r->memoria_maxima, kTope) << linea << ": " << (r->memoria_maxima >> 20) << " MiB";
        }
        borrar_carpeta_ocr(carpeta);
    }
};

TEST_F(VecindadesEnUnaPaginaA4, LasDesmedidasSeRechazanYLosDesenfoquesCaben) {
    if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine";
    const std::string no = "argumento de ImageMagick no admitido: ";
    const std::pair<std::string, std::string> rechazadas[] = {
        {"-morphology Dilate Disk:8000", "Disk:8000"},
        {"-morphology Convolve Rectangle:16000x16000", "Rectangle:16000x16000"},
        {"-morphology Dilate Disk:50", "Disk:50"},
        {"-morphology Dilate Disk:100", "Disk:100"},
        {"-morphology Convolve Gaussian:0x50", "Gaussian:0x50"},
        {"-gaussian-blur 0x50", "0x50"},
    };
    for (const auto& [linea, valor] : rechazadas) {
        ConfigOcr config;
        config.param_ocr = linea;
        EXPECT_EQ(ocr_zonas(pagina().string(), {{"z", "100x100+0+0", 1, 3}}, config), std::unexpected(no + valor))
            << linea;
    }
    caben_en_memoria({{"-blur", "10x5"},
                      {"-gaussian-blur", "10x5"},
                      {"-sharpen", "10x5"},
                      {"-unsharp", "10x5"},
                      {"-lat", "21x21-5%"},
                      {"-morphology", "Convolve", "Rectangle:21x21"}});
}

// The slowest two, a test of their own.
TEST_F(VecindadesEnUnaPaginaA4, LasEstadisticasMayoresCaben) {
    caben_en_memoria({{"-statistic", "Median", "21x21"}, {"-median", "21"}});
}

// ---- Page values run through the real tools under strace ----

// What the traced runs did: the programs started (attempts too), the connections, and the files
// opened for writing.
struct Trazas {
    int corridas = 0;
    Lista programas;
    Lista conexiones;
    Lista escrituras;
};

std::string entre_comillas(const std::string& linea, std::size_t desde) {
    const auto abre = linea.find('"', desde);
    if (abre == std::string::npos) return {};
    const auto cierra = linea.find('"', abre + 1);
    return linea.substr(abre + 1, cierra == std::string::npos ? std::string::npos : cierra - abre - 1);
}

Trazas leer_trazas(const fs::path& carpeta) {
    Trazas t;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(carpeta, ec)) {
        ++t.corridas;
        std::istringstream f(bytes_de(e.path()));
        for (std::string linea; std::getline(f, linea);) {
            if (auto p = linea.find("execve("); p != std::string::npos) {
                t.programas.push_back(entre_comillas(linea, p));
            } else if (linea.find("connect(") != std::string::npos) {
                t.conexiones.push_back(linea);
            } else if (auto o = linea.find("openat("); o != std::string::npos) {
                for (const char* marca : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"}) {
                    if (linea.find(marca) != std::string::npos) {
                        t.escrituras.push_back(entre_comillas(linea, o));
                        break;
                    }
                }
            }
        }
    }
    return t;
}

enum class Camino { zonas, documento, directo };
enum class Espera { rechazo, lee, falla, dice, calla };

struct Caso {
    std::string que;       // what the page sends (or, for `directo`, convert's own arguments)
    Camino camino;
    std::string fichero;   // the fixture read
    Espera espera;
    std::string texto;     // the refusal, the text read, or a part of the failure or of the output
    std::string nombre = "doc";  // whole-document OCR: the name the page gives the document
    std::string area = "600x200+0+0";
    std::int64_t psm = 8;
    bool conecta = false;  // a run of convert itself that the listener must see connect
    std::uint32_t dpi = 300;
};

class ImagemagickTrazado : public ImagemagickReal {
protected:
    // Runs every case with the real convert, traced, and checks what it did. The PDF cases read
    // their words unless the machine's policy refuses PDF; then they carry that refusal.
    void recorrer() {
        if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine";
        if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace on this machine (scripts/instalar-dependencias)";
        if (!buscar_tesseract(kTesseractVerDefecto)) GTEST_SKIP() << "no Tesseract on this machine";
        const bool pdf_rechazado = pdf_rechazado_por_la_maquina();
        const auto trazas = entorno.raiz() / "trazas";
        pruebas::escribir_guion(herramientas() / "convert",
                                "exec /usr/bin/strace -f -qq -e trace=execve,connect,openat -o '" + trazas.string() +
                                    "/traza.'$$ '" + convert.string() + "' \"$@\"");
        entorno.poner("QEB_IMAGEMAGICK", (herramientas() / "convert").string());
        const auto gs = buscar_ghostscript();
        const auto programa_gs = gs ? programa_ghostscript(*gs) : std::nullopt;
        const auto temporal = fs::canonical(entorno.temporal()).string() + "/";
        conceder_todo_en_casa();

        for (const auto& c : casos()) {
            SCOPED_TRACE(c.que + " (" + c.fichero + ")");
            fs::remove_all(trazas);
            fs::create_directories(trazas);
            const int conexiones_antes = escucha.aceptadas();
            const auto [fallo, texto] = correr(c);
            const auto t = leer_trazas(trazas);
            const bool pdf = c.fichero.ends_with(".pdf");
            // Closed at once by the listener, a connection is seen by the time convert has ended.
            EXPECT_EQ(escucha.aceptadas() > conexiones_antes, c.conecta) << escucha.aceptadas() - conexiones_antes;
            if (c.espera == Espera::rechazo) {
                EXPECT_TRUE(fallo);
                EXPECT_EQ(texto, c.texto);
                EXPECT_EQ(t.corridas, 0) << "convert ran";
                continue;
            }
            if (pdf && pdf_rechazado && c.espera == Espera::lee) {
                EXPECT_TRUE(fallo) << texto;
                EXPECT_NE(texto.find("security policy `PDF'"), std::string::npos) << texto;
            } else if (c.espera == Espera::lee) {
                EXPECT_FALSE(fallo) << texto;
                EXPECT_EQ(texto, c.texto);
            } else if (c.espera == Espera::calla) {
                EXPECT_FALSE(fallo) << texto;
                EXPECT_EQ(texto.find(c.texto), std::string::npos) << texto;
            } else {
                EXPECT_EQ(fallo, c.espera == Espera::falla) << texto;
                EXPECT_NE(texto.find(c.texto), std::string::npos) << texto;
            }
            EXPECT_GT(t.corridas, 0) << "convert never ran";
            // Only convert and Ghostscript, the latter started directly or through sh.
            for (const auto& p : t.programas) {
                const auto nombre = fs::path(p).filename();
                const bool admitido = p == convert.string() || p == "/bin/sh" || p == "/usr/bin/sh" ||
                                      (programa_gs && nombre == programa_gs->filename());
                EXPECT_TRUE(admitido) << "started " << p;
            }
            if (!c.conecta) {
                EXPECT_EQ(t.conexiones, Lista{});
            }
            // Relative names are the call's folder, where every run works.
            for (const auto& e : t.escrituras) {
                const bool dentro = e.starts_with("/") ? e.starts_with(temporal) : e.find("..") == std::string::npos;
                EXPECT_TRUE(dentro) << "opened for writing: " << e;
            }
        }
        EXPECT_EQ(carpetas_restantes(), Lista{});
        // Every program these cases ran stayed within the bound, Ghostscript and Tesseract on an A4
        // page at 600 dpi among them.
        EXPECT_LE(pruebas::pico_de_los_hijos(), pruebas::kPicoAdmitido) << (pruebas::pico_de_los_hijos() >> 20) << " MiB";
    }

    // convert reads policy files after ours and the machine's, the last matching rule winning: under
    // XDG_CONFIG_HOME (elsewhere than the home's ".config" here, as a person may have it), and in the
    // home's ".config" and ".magick". Each one here grants every coder and every delegate.
    void conceder_todo_en_casa() {
        constexpr std::string_view kTodo = R"(<policymap>
  <policy domain="coder" rights="read|write" pattern="*"/>
  <policy domain="delegate" rights="execute" pattern="*"/>
  <policy domain="path" rights="read|write" pattern="@*"/>
</policymap>
)";
        entorno.poner("XDG_CONFIG_HOME", xdg().string());
        for (const auto& f : politicas_en_casa()) pruebas::escribir_fichero(f, kTodo);
    }
    fs::path xdg() const { return entorno.raiz() / "xdg"; }
    std::vector<fs::path> politicas_en_casa() const {
        return {xdg() / "ImageMagick" / "policy.xml", entorno.home() / ".config" / "ImageMagick" / "policy.xml",
                entorno.home() / ".magick" / "policy.xml"};
    }

    std::vector<Caso> casos() const {
        const std::string no = "argumento de ImageMagick no admitido: ";
        const std::string anfitrion = escucha.direccion();
        // Past the policy's disk limit, a pixel cache moves to the hosts "cache:hosts" names.
        const std::string grande = "-resize 16000x8000! ";
        using enum Camino;
        using enum Espera;
        return {
            // Names of -set and -define off the list, in every spelling: none reaches convert, and
            // nothing connects.
            {grande + "-set registry:cache:hosts " + anfitrion, zonas, "nino.png", rechazo, no + "registry:cache:hosts"},
            {grande + "-set REGISTRY:cache:hosts " + anfitrion, zonas, "nino.png", rechazo, no + "REGISTRY:cache:hosts"},
            {grande + "-set option:registry:cache:hosts " + anfitrion, zonas, "nino.png", rechazo,
             no + "option:registry:cache:hosts"},
            {grande + "-SET Option:Registry:Cache:Hosts " + anfitrion, zonas, "nino.png", rechazo,
             no + "Option:Registry:Cache:Hosts"},
            {grande + "-define registry:cache:hosts=" + anfitrion, zonas, "nino.png", rechazo,
             no + "registry:cache:hosts=" + anfitrion},
            {grande + "-Define REGISTRY:CACHE:HOSTS=" + anfitrion, zonas, "nino.png", rechazo,
             no + "REGISTRY:CACHE:HOSTS=" + anfitrion},
            {grande + "-define cache:hosts=" + anfitrion, zonas, "nino.png", rechazo, no + "cache:hosts=" + anfitrion},
            {grande + "-set registry:cache:hosts " + anfitrion, documento, "nino.png", rechazo,
             no + "registry:cache:hosts"},
            {"-set registry:temporary-path ..", zonas, "nino.png", rechazo, no + "registry:temporary-path"},
            {"-define temporary-path=x", zonas, "nino.png", rechazo, no + "temporary-path=x"},
            {"-define pdf:fit-page=60000x60000", zonas, "solo_imagen.pdf", rechazo, no + "pdf:fit-page=60000x60000"},
            {"-set option:pdf:fit-page 60000x60000", documento, "tres_paginas.pdf", rechazo, no + "option:pdf:fit-page"},
            {"-define ps:imagemask", zonas, "nino.png", rechazo, no + "ps:imagemask"},
            {"-define eps:fit-page=1x1", zonas, "nino.png", rechazo, no + "eps:fit-page=1x1"},
            {"-set authenticate x", zonas, "nino.png", rechazo, no + "authenticate"},
            {"-define filter:support=1000", zonas, "nino.png", rechazo, no + "filter:support=1000"},
            {"+define png:otra", zonas, "nino.png", rechazo, no + "png:otra"},
            // Those the other tests use, in other spellings too, still run.
            {"-set comment hola -set colorspace:auto-grayscale off -define png:compression-level=9 "
             "-define PNG:Exclude-Chunk=date -set option:png:compression-level 9 -define jpeg:q-table=ninguna "
             "-set OPTION:jpeg:q-table ninguna +set Comment",
             zonas, "nino.png", lee, "niño"},
            {"-set comment hola -define png:compression-level=9", documento, "tres_marcos.tif", lee, "UNO|DOS|TRES"},
            // convert itself connects where "cache:hosts" says, and our policy cannot stop it: only the
            // names a page may give can.
            {"E -set registry:cache:hosts " + anfitrion + " " + grande + "S", directo, "nino.png", falla,
             "DistributedPixelCache", "doc", "600x200+0+0", 8, true},
            // A coder our policy refuses stays refused whatever the home's policies grant, and they are
            // never read.
            {"-list policy", directo, "nino.png", calla, politicas_en_casa()[0].string()},
            {"-list policy", directo, "nino.png", calla, politicas_en_casa()[1].string()},
            {"-list policy", directo, "nino.png", calla, politicas_en_casa()[2].string()},
            // A colour that is not one: convert reads it as an image, and its extension picks a
            // delegate (a browser, an office suite, a terminal editor).
            {"-fill x.browse", zonas, "nino.png", rechazo, no + "x.browse"},
            {"-fill x.doc", zonas, "nino.png", rechazo, no + "x.doc"},
            {"-fill x.edit", zonas, "nino.png", rechazo, no + "x.edit"},
            {"-fill pattern:checkerboard", zonas, "nino.png", rechazo, no + "pattern:checkerboard"},
            {"-fill x.browse", documento, "nino.png", rechazo, no + "x.browse"},
            // "+" forms whose values convert's second pass counts otherwise: a -set key and value
            // become options.
            {"+alpha -set -profile x.browse", zonas, "nino.png", rechazo, no + "+alpha"},
            {"+resize -set -write x.win", zonas, "nino.png", rechazo, no + "+resize"},
            {"+alpha -set -write x.png", documento, "nino.png", rechazo, no + "+alpha"},
            {"-set -profile x.browse", zonas, "nino.png", rechazo, no + "-profile"},
            // Options that write, read or run, a file list, an escape that echoes a file.
            {"-write x.print", zonas, "nino.png", rechazo, no + "-write"},
            {"-texture x.browse", zonas, "nino.png", rechazo, no + "-texture"},
            {"-set comment \" @.netrc\"", zonas, "nino.png", rechazo, no + " @.netrc"},
            {"-set comment %c", zonas, "nino.png", rechazo, no + "%c"},
            {"-set profile x.icc", zonas, "nino.png", rechazo, no + "profile"},
            // Admitted values: the readings go on; a size past the limits fails at once.
            {"", zonas, "nino.png", lee, "niño"},
            {"-fill rgb(0,0,0) -fuzz 10% -opaque black -bordercolor white -border 10", zonas, "nino.png", lee, "niño"},
            {"-resize 20000x20000", zonas, "nino.png", falla, "exceeds limit"},
            {"", documento, "tres_marcos.tif", lee, "UNO|DOS|TRES", "x.png[20000x20000]"},
            {"", documento, "tres_marcos.tif", lee, "UNO|DOS|TRES", "%d.tif"},
            // The main roads through Ghostscript: zone OCR in Spanish of an image-only PDF and a
            // whole document of three pages.
            {"", zonas, "solo_imagen.pdf", lee, "LECTURA ZONAL", "doc", "2400x600+0+0", 3},
            {"", documento, "tres_paginas.pdf", lee, "UNO|DOS|TRES", "tres[0].pdf"},
            // An A4 page at the largest density a page may ask for, as a zone and as a whole page;
            // past it, nothing runs. A -crop that cuts tiles never reaches convert.
            {"", zonas, "a4.pdf", lee, "HOJA ENTERA", "doc", "4958x1000+0+3000", 7, false, 600},
            {"", documento, "a4.pdf", lee, "HOJA ENTERA", "a4.pdf", "", 3, false, 600},
            {"", zonas, "a4.pdf", rechazo, "dpi no valido", "doc", "4958x1000+0+3000", 7, false, 601},
            {"", documento, "a4.pdf", rechazo, "dpi no valido", "a4.pdf", "", 3, false, 1200},
            {"-density 1200", zonas, "nino.png", rechazo, no + "1200"},
            {"-crop 1x1", zonas, "nino.png", rechazo, no + "1x1"},
            {"-crop 2480x3508@", documento, "nino.png", rechazo, no + "2480x3508@"},
            // What the allow-list would let through is still refused by our policy: convert run
            // directly with what the page cannot send ("E" the image, "S" the output), in a call
            // folder that holds a file "secreto".
            {"E -fill x.browse -opaque white S", directo, "nino.png", falla, ""},
            {"E -fill x.doc -opaque white S", directo, "nino.png", falla, ""},
            {"E -fill x.edit -opaque white S", directo, "nino.png", falla, ""},
            {"E +resize -set -write x.win S", directo, "nino.png", falla, ""},
            {"E -write x.print S", directo, "nino.png", falla, "security policy `PRINT'"},
            {"E -set comment @secreto -format %c info:", directo, "nino.png", falla, "security policy `@secreto'"},
            {"xc:white S", directo, "nino.png", falla, "security policy `XC'"},
            {"-list policy", directo, "nino.png", dice, "Path: " + ruta_politica_imagemagick().string()},
        };
    }

    // The outcome of one case: whether it failed, and its text (the failure, or what was read, the
    // pages joined by "|", or convert's output).
    std::pair<bool, std::string> correr(const Caso& c) {
        const auto fichero = pruebas::fixture_ocr(c.fichero);
        ConfigOcr config;
        config.idioma = "spa";
        config.param_ocr = c.que;
        config.dpi = c.dpi;
        if (c.camino == Camino::zonas) {
            const auto r = ocr_zonas(fichero.string(), {{"z", c.area, 1, c.psm}}, config);
            if (!r) return {true, r.error()};
            const auto& z = r->at(0);
            return {!z.error.empty(), z.error.empty() ? z.texto : z.error};
        }
        if (c.camino == Camino::documento) {
            pruebas::ServidorPrueba servidor;
            servidor.anadir_usuario("ana", "tok");
            servidor.anadir_documento("20240102030405", bytes_de(fichero));
            std::optional<std::expected<ResultadoOcrDoc, std::string>> r;
            EntornoOcrDoc entorno;
            entorno.admitir_servidor = pruebas::admision_de({servidor.base()});
            ocr_documento(ParamsOcrDoc{"20240102030405", c.nombre, servidor.base() + "/", "tok", "I", {}, config},
                          entorno, [&r](auto x) { r = std::move(x); });
            if (!r) return {true, "sin respuesta"};
            if (!*r) return {true, r->error()};
            std::string paginas;
            for (const auto& p : (*r)->paginas) paginas += (paginas.empty() ? "" : "|") + p;
            return {!(*r)->avisos.empty(), (*r)->avisos.empty() ? paginas : (*r)->avisos.front()};
        }
        const auto carpeta = carpeta_llamada();
        pruebas::escribir_fichero(carpeta / "secreto", "SECRETO");
        Lista args;
        for (auto& a : partir_parametros(c.que)) {
            args.push_back(a == "E" ? "png:" + fichero.string() : a == "S" ? "salida.png" : a);
        }
        AjustesOcr ajustes;
        ajustes.tesseract_ver = kTesseractVerDefecto;
        ajustes.imagemagick_ver = kImagemagickVerDefecto;
        const auto h = buscar_herramientas_ocr(ajustes);
        auto r = h ? ejecutar_convert(*h, args, LugarHerramienta{carpeta, {}}, {}) : std::unexpected(h.error());
        borrar_carpeta_ocr(carpeta);
        return r ? std::pair{false, *r} : std::pair{true, r.error()};
    }

    EscuchaQueCuenta escucha;

    // Runs this same test again in a private mount namespace whose /etc/ImageMagick-6 is `copia`;
    // `espacio` tells that run which machine policy it has.
    void en_espacio_propio(const fs::path& copia, const std::string& espacio) {
        if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root: not run";
        if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare on this machine: not run";
        OrdenPrograma prueba;
        prueba.programa = "/usr/bin/unshare";
        prueba.argumentos = {"-m", "--propagation", "private", "/bin/true"};
        if (const auto r = ejecutar_programa(prueba); !r || r->codigo != 0) {
            GTEST_SKIP() << "no private mount namespace here: not run";
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string nombre = std::string(info->test_suite_name()) + "." + info->name();
        OrdenPrograma orden;
        orden.programa = "/usr/bin/unshare";
        orden.argumentos = {"-m", "--propagation", "private", "/bin/sh", "-c",
                            "mount --bind \"$0\" /etc/ImageMagick-6 && exec \"$1\" --gtest_filter=\"$2\"",
                            copia.string(), fs::read_symlink("/proc/self/exe").string(), nombre};
        orden.entorno_extra = {{kVariableEspacio, espacio}};
        const auto r = ejecutar_programa(orden);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->codigo, 0) << r->salida << r->errores;
        EXPECT_NE(r->salida.find("[       OK ] " + nombre), std::string::npos) << r->salida << r->errores;
    }

    // The machine's policy without its refusal of PDF, as the README says how.
    static std::string politica_sin_pdf() {
        std::istringstream lineas(bytes_de(kPoliticaMaquina));
        std::string sin_pdf;
        for (std::string linea; std::getline(lineas, linea);) {
            if (linea.find(R"(pattern="PDF")") == std::string::npos) sin_pdf += linea + "\n";
        }
        return sin_pdf;
    }

    // A PDF of one empty page: `caja` its MediaBox, `extra` more keys of the page.
    static std::string pdf_de_una_pagina(const std::string& caja, const std::string& extra) {
        const std::string objetos[] = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [" + caja + "] " + extra + "/Contents 4 0 R >>",
            "<< /Length 0 >>\nstream\n\nendstream",
        };
        std::string pdf = "%PDF-1.6\n";
        std::vector<std::size_t> posiciones;
        for (std::size_t i = 0; i < std::size(objetos); ++i) {
            posiciones.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
        }
        const auto xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(std::size(objetos) + 1) + "\n0000000000 65535 f \n";
        for (const auto p : posiciones) {
            const std::string n = std::to_string(p);
            pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
        }
        pdf += "trailer\n<< /Size " + std::to_string(std::size(objetos) + 1) + " /Root 1 0 R >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return pdf;
    }

    // What convert left in any folder of this test: its temporary files are named "magick-*".
    std::vector<std::string> restos_de_convert() const {
        std::vector<std::string> r;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(entorno.raiz(), ec), fin; !ec && it != fin; it.increment(ec)) {
            if (it->path().filename().string().starts_with("magick-")) r.push_back(it->path().string());
        }
        return r;
    }

    void paginas_enormes() {
        if (convert.empty()) GTEST_SKIP() << "no ImageMagick convert on this machine";
        if (!buscar_tesseract(kTesseractVerDefecto)) GTEST_SKIP() << "no Tesseract on this machine";
        if (!buscar_ghostscript()) GTEST_SKIP() << "no Ghostscript on this machine";
        // The same bound as the 120 s of every run, lowered so that the test stays short.
        constexpr std::chrono::seconds kLimite{3};
        const std::string agotado = convert.string() + " no termino en 3 s";
        const std::string lleno = fallo_temporales(kLimiteTemporalesLectura);
        // The page's declared size is refused before Ghostscript runs (pdfinfo tells it); a user unit,
        // which pdfinfo does not apply, leaves the page to Ghostscript, ended at the time limit or
        // once its page passes the bound of the call's folder, whichever comes first.
        const std::string desmedida = "la pagina mide 14400x14400 puntos (60000x60000 pixeles a 300 dpi) y su imagen "
                                      "pasa de lo que admite ImageMagick (16000 pixeles de lado y 128 megapixeles)";
        const std::tuple<std::string, std::string, std::vector<std::string>> paginas[] = {
            {"0 0 14400 14400", "", {desmedida}},
            {"0 0 595 842", "/UserUnit 50 ", {agotado, lleno}},
        };
        for (const auto& [caja, extra, admitidos] : paginas) {
            SCOPED_TRACE(caja + " " + extra);
            const auto ruta = entorno.raiz() / "enorme.pdf";
            pruebas::escribir_fichero(ruta, pdf_de_una_pagina(caja, extra));
            const auto zonas = ocr_zonas(ruta.string(), {{"z", "100x100+0+0", 1, 3}}, ConfigOcr{}, {}, kLimite);
            ASSERT_TRUE(zonas) << zonas.error();
            EXPECT_EQ(zonas->at(0).texto, "");
            EXPECT_NE(std::find(admitidos.begin(), admitidos.end(), zonas->at(0).error), admitidos.end())
                << zonas->at(0).error;
            EXPECT_EQ(restos_de_convert(), Lista{});

            pruebas::ServidorPrueba servidor;
            servidor.anadir_usuario("ana", "tok");
            servidor.anadir_documento("20240102030405", bytes_de(ruta));
            EntornoOcrDoc entorno_doc;
            entorno_doc.admitir_servidor = pruebas::admision_de({servidor.base()});
            entorno_doc.limite_convert = kLimite;
            std::optional<std::expected<ResultadoOcrDoc, std::string>> r;
            ocr_documento(ParamsOcrDoc{"20240102030405", "enorme.pdf", servidor.base() + "/", "tok", "I", {}, {}},
                          entorno_doc, [&r](auto x) { r = std::move(x); });
            ASSERT_TRUE(r.has_value());
            ASSERT_FALSE(*r);
            EXPECT_TRUE(r->error().starts_with("1: ")) << r->error();
            EXPECT_NE(std::find(admitidos.begin(), admitidos.end(), r->error().substr(3)), admitidos.end()) << r->error();
            EXPECT_EQ(restos_de_convert(), Lista{});
            EXPECT_EQ(carpetas_restantes(), Lista{});
        }
    }

    // A copy of the machine's ImageMagick configuration: `politica` in place of its policy file, or
    // none at all (its delegates and colours stay).
    fs::path copia_de_la_configuracion(const std::optional<std::string>& politica) {
        const auto copia = entorno.raiz() / "ImageMagick-6";
        fs::copy("/etc/ImageMagick-6", copia, fs::copy_options::recursive);
        fs::remove(copia / "policy.xml");
        if (politica) pruebas::escribir_fichero(copia / "policy.xml", *politica);
        return copia;
    }
};

TEST_F(ImagemagickTrazado, ConLaPoliticaDeLaMaquina) {
    if (!fs::exists(kPoliticaMaquina)) GTEST_SKIP() << "this machine has no ImageMagick policy";
    recorrer();
}

TEST_F(ImagemagickTrazado, SinPoliticaDeLaMaquina) {
    if (const char* dentro = std::getenv(kVariableEspacio)) {
        ASSERT_STREQ(dentro, "sin-politica");
        ASSERT_FALSE(fs::exists(kPoliticaMaquina));
        return recorrer();
    }
    if (!fs::exists("/etc/ImageMagick-6")) GTEST_SKIP() << "no ImageMagick configuration on this machine";
    en_espacio_propio(copia_de_la_configuracion(std::nullopt), "sin-politica");
}

// Debian's policy with its refusal of PDF input taken out, as the README says how: the main roads
// read PDF pages through the real Ghostscript, and zone text keeps working beside them.
TEST_F(ImagemagickTrazado, ConLaPoliticaDeLaMaquinaSinSuRechazoDePdf) {
    if (const char* dentro = std::getenv(kVariableEspacio)) {
        ASSERT_STREQ(dentro, "pdf-permitido");
        ASSERT_FALSE(pdf_rechazado_por_la_maquina());
        recorrer();
        const auto texto = texto_zonas((fs::path(QUENDRA_DIR_PRUEBAS) / "../contenido/fixtures/dos_paginas.pdf").string(),
                                       {{"t", "", 2, false}});
        ASSERT_TRUE(texto) << texto.error();
        EXPECT_NE(texto->at(0).texto.find("Segunda"), std::string::npos) << texto->at(0).texto;
        return;
    }
    if (!fs::exists(kPoliticaMaquina)) GTEST_SKIP() << "this machine has no ImageMagick policy";
    en_espacio_propio(copia_de_la_configuracion(politica_sin_pdf()), "pdf-permitido");
}

// A PDF page that Ghostscript would render for minutes at the default 300 dpi: 14400 pt square, refused
// by its size before Ghostscript runs, or A4 with a user unit of 50, whose run ends at the time limit
// (lowered here) or at the bound of the call's folder with the call's error; Ghostscript's half-made
// page goes with the call's folder.
TEST_F(ImagemagickTrazado, PaginasQueOcupanAGhostscriptTerminanEnElLimite) {
    if (const char* dentro = std::getenv(kVariableEspacio)) {
        ASSERT_STREQ(dentro, "pdf-permitido");
        return paginas_enormes();
    }
    if (!fs::exists(kPoliticaMaquina)) GTEST_SKIP() << "this machine has no ImageMagick policy";
    en_espacio_propio(copia_de_la_configuracion(politica_sin_pdf()), "pdf-permitido");
}

}  // namespace
}  // namespace quendra
