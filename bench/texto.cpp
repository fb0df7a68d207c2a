// Text extraction against the Debian peers on the same files: throughput and peak memory of each
// side per format, each run in a child process of its own (peak resident size from wait4), and a
// word-overlap check of our text against a reference export (LibreOffice's own text export when
// soffice is installed, else pandoc's plain text).
//
//   banco_texto [parrafos=20000] [repeticiones=3]
//
// The documents are written first: a long Markdown text turned by pandoc into DOCX, ODT, EPUB and
// HTML, and a PDF of many pages written here. Peers: docx2txt, odt2txt, html2text, pandoc and
// pdftotext itself (ours runs it too, so that row shows our overhead). A missing peer is reported
// and skipped. Exit status 1 when our text shares less than 90 % of the reference's words.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "acciones/contenido/extraccion.h"

namespace {

namespace fs = std::filesystem;
using namespace quendra;

extern "C" char** environ;

struct Medida {
    double segundos = 0;
    long pico_kib = 0;
    bool bien = false;
};

// Runs `argv` with its standard output in `salida`; the best time and the largest peak of `veces` runs.
Medida medir(const std::vector<std::string>& argv, const fs::path& salida, int veces) {
    Medida m{1e300, 0, true};
    for (int i = 0; i < veces; ++i) {
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int e = posix_spawnp(&pid, a[0], &acciones, nullptr, a.data(), environ);
        posix_spawn_file_actions_destroy(&acciones);
        if (e != 0) return Medida{};
        int estado = 0;
        rusage uso{};
        wait4(pid, &estado, 0, &uso);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        m.segundos = std::min(m.segundos, s);
        m.pico_kib = std::max(m.pico_kib, uso.ru_maxrss);
        m.bien = m.bien && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    }
    return m;
}

bool hay(const std::string& programa) {
    return std::system(("command -v " + programa + " >/dev/null 2>&1").c_str()) == 0;
}

std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Words: runs of letters and digits (any byte from 0x80 counts as a letter), ASCII lower-cased.
std::map<std::string, long> palabras(const std::string& t) {
    std::map<std::string, long> r;
    std::string w;
    for (const char c : t + " ") {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || std::isalnum(b)) {
            w += static_cast<char>(std::tolower(b));
        } else if (!w.empty()) {
            ++r[w];
            w.clear();
        }
    }
    return r;
}

double coincidencia(const std::string& nuestro, const std::string& referencia) {
    const auto a = palabras(nuestro), b = palabras(referencia);
    long comunes = 0, total = 0;
    for (const auto& [w, n] : b) {
        total += n;
        const auto it = a.find(w);
        if (it != a.end()) comunes += std::min(n, it->second);
    }
    return total == 0 ? 1.0 : static_cast<double>(comunes) / static_cast<double>(total);
}

// A PDF of `paginas` pages of Helvetica lines.
void escribir_pdf(const fs::path& ruta, int paginas) {
    std::vector<std::string> obj{"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string hijos;
    for (int p = 0; p < paginas; ++p) {
        std::string flujo = "BT /F1 10 Tf 50 780 Td 12 TL";
        for (int l = 0; l < 60; ++l) flujo += " (Linea " + std::to_string(l) + " de la pagina " + std::to_string(p) + " con texto del informe anual) '";
        flujo += " ET";
        hijos += std::to_string(obj.size() + 1) + " 0 R ";
        obj.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(obj.size() + 2) + " 0 R >>");
        obj.push_back("<< /Length " + std::to_string(flujo.size()) + " >>\nstream\n" + flujo + "\nendstream");
    }
    obj[1] = "<< /Type /Pages /Kids [" + hijos + "] /Count " + std::to_string(paginas) + " >>";
    std::string s = "%PDF-1.4\n";
    std::vector<std::size_t> pos;
    for (std::size_t i = 0; i < obj.size(); ++i) {
        pos.push_back(s.size());
        s += std::to_string(i + 1) + " 0 obj\n" + obj[i] + "\nendobj\n";
    }
    const std::size_t xref = s.size();
    s += "xref\n0 " + std::to_string(obj.size() + 1) + "\n0000000000 65535 f \n";
    char linea[32];
    for (const auto p : pos) {
        std::snprintf(linea, sizeof linea, "%010zu 00000 n \n", p);
        s += linea;
    }
    s += "trailer\n<< /Size " + std::to_string(obj.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(ruta, std::ios::binary) << s;
}

// The child that extracts one document and writes its text (pages joined by form feeds).
int hijo(const std::string& ruta, const std::string& nombre) {
    const ConfigContenido config{true, {extension_mayusculas(nombre)}, {}};
    const auto r = extraer_texto(ruta, nombre, config);
    if (const auto* t = std::get_if<TextoExtraido>(&r)) {
        std::fwrite(t->texto.data(), 1, t->texto.size(), stdout);
        return 0;
    }
    if (const auto* p = std::get_if<PaginasExtraidas>(&r)) {
        for (const auto& pag : p->paginas) std::fwrite(pag.data(), 1, pag.size(), stdout), std::fputc('\f', stdout);
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--hijo") return hijo(argv[2], argv[3]);
    const int parrafos = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int veces = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!hay("pandoc")) {
        std::fputs("banco_texto: hace falta pandoc para escribir los documentos\n", stderr);
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("banco-texto-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream md(dir / "fuente.md");
        for (int i = 0; i < parrafos; ++i) {
            if (i % 50 == 0) md << "## Seccion " << i / 50 << "\n\n";
            md << "El equipo numero " << i << " reviso el presupuesto del a\xC3\xB1o con *cuidado* y "
               << "anoto las partidas de personal, viajes y material en la memoria.\n\n";
        }
    }
    std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> formatos;
    for (const std::string ext : {"docx", "odt", "epub", "html"}) {
        if (std::system(("pandoc '" + (dir / "fuente.md").string() + "' -s --metadata title=Memoria -o '" +
                         (dir / ("doc." + ext)).string() + "'").c_str()) != 0) {
            return 2;
        }
    }
    escribir_pdf(dir / "doc.pdf", std::max(1, parrafos / 40));
    const auto doc = [&](const std::string& ext) { return (dir / ("doc." + ext)).string(); };
    formatos = {
        {"docx", {{"docx2txt", doc("docx"), "-"}, {"pandoc", "-t", "plain", doc("docx")}}},
        {"odt", {{"odt2txt", doc("odt")}, {"pandoc", "-t", "plain", doc("odt")}}},
        {"epub", {{"pandoc", "-t", "plain", doc("epub")}}},
        {"html", {{"html2text", "-utf8", doc("html")}, {"pandoc", "-t", "plain", doc("html")}}},
        {"pdf", {{"pdftotext", "-enc", "UTF-8", doc("pdf"), "-"}}},
    };
    const std::string yo = fs::read_symlink("/proc/self/exe").string();
    const bool soffice = hay("soffice");
    int estado = 0;
    std::printf("%-6s %-10s %10s %10s %12s %8s %8s\n", "formato", "lector", "segundos", "MiB/s", "pico KiB", "x tiempo", "x pico");
    for (const auto& [ext, pares] : formatos) {
        const double mib = static_cast<double>(fs::file_size(doc(ext))) / (1024.0 * 1024.0);
        const auto nuestro = medir({yo, "--hijo", doc(ext), "doc." + ext}, dir / ("nuestro." + ext), veces);
        std::printf("%-6s %-10s %10.3f %10.1f %12ld %8s %8s%s\n", ext.c_str(), "quendra", nuestro.segundos,
                    mib / nuestro.segundos, nuestro.pico_kib, "1.00", "1.00", nuestro.bien ? "" : "  (fallo)");
        for (const auto& par : pares) {
            if (!hay(par[0])) {
                std::printf("%-6s %-10s no instalado\n", ext.c_str(), par[0].c_str());
                continue;
            }
            const auto m = medir(par, dir / ("par." + ext), veces);
            std::printf("%-6s %-10s %10.3f %10.1f %12ld %8.2f %8.2f\n", ext.c_str(), par[0].c_str(), m.segundos, mib / m.segundos,
                        m.pico_kib, m.segundos / nuestro.segundos, static_cast<double>(m.pico_kib) / static_cast<double>(nuestro.pico_kib));
        }
        // Reference text for the word overlap.
        std::string referencia;
        if (ext == "pdf") {
            referencia = leer(dir / "par.pdf");
        } else if (soffice && ext != "html" && ext != "epub") {
            std::system(("soffice --headless --convert-to txt:Text --outdir '" + dir.string() + "' '" + doc(ext) + "' >/dev/null 2>&1").c_str());
            referencia = leer(dir / "doc.txt");
        } else {
            std::system(("pandoc -t plain '" + doc(ext) + "' -o '" + (dir / "ref.txt").string() + "'").c_str());
            referencia = leer(dir / "ref.txt");
        }
        const double c = coincidencia(leer(dir / ("nuestro." + ext)), referencia);
        std::printf("%-6s coincidencia de palabras con %s: %.1f %%\n", ext.c_str(),
                    ext == "pdf" ? "pdftotext" : (soffice && ext != "html" && ext != "epub" ? "soffice" : "pandoc"), 100.0 * c);
        if (c < 0.9) estado = 1;
    }
    fs::remove_all(dir);
    return estado;
}
