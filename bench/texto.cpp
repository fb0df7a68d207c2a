// Text extraction against the Debian peers on the same files: throughput and peak memory of each
// side per format, each run in a child process of its own (peak resident size from wait4), and a
// word-overlap check of our text against a reference export (LibreOffice's own text export when
// soffice is installed, else pandoc's plain text).
//
//   banco_texto [parrafos=20000] [repeticiones=3]
//   banco_texto memoria [MB...=100 400] [--antes=OTRO_BANCO_TEXTO]
//
// The documents are written first: a long Markdown text turned by pandoc into DOCX, ODT, EPUB and
// HTML, and a PDF of many pages written here. Peers: docx2txt, odt2txt, html2text, pandoc and
// pdftotext itself (ours runs it too, so that row shows our overhead). A missing peer is reported
// and skipped. Exit status 1 when our text shares less than 90 % of the reference's words.
//
// The older formats, when soffice is installed: DOC and RTF converted from the ODT, PPT from a PPTX
// that pandoc writes from the same text, XLS from a CSV of it (one paragraph per row). soffice
// cannot write XLSB, so that workbook is written here, and no Debian program reads it: its row is
// ours alone. Peers: antiword and catdoc, catppt, unrtf, xls2csv. Their overlap with the reference
// is shown too (catppt finds no text where LibreOffice writes a slide's text).
//
// The memory mode writes plain text, CSV and a web page of each size under the temporary folder,
// in Windows-1252 (every byte of which takes two or three bytes as UTF-8; the CSV is all byte 0x80),
// and plain text in UTF-8, and shows the time and peak resident size of one extraction of each against the goal: at most
// the input's size and 64 MiB. With --antes, the same extraction by another build's banco_texto
// (the one before a change) is shown beside it. Each file is deleted once measured.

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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "acciones/contenido/extraccion.h"
#include "acciones/contenido_antiguos/antiguos.h"
#include "soporte/fichero_grande.h"
#include "soporte/palabras.h"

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

// The paragraph of the Markdown source, as plain text.
std::string parrafo(int i) {
    return "El equipo numero " + std::to_string(i) + " reviso el presupuesto del a\xC3\xB1o con cuidado y " +
           "anoto las partidas de personal, viajes y material en la memoria.";
}

// A BIFF12 record: type and size in 7-bit groups, then the body.
std::string registro12(std::uint32_t tipo, const std::string& cuerpo = {}) {
    std::string r;
    for (std::uint64_t n : {std::uint64_t{tipo}, std::uint64_t{cuerpo.size()}}) {
        do {
            r += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
            n >>= 7;
        } while (n != 0);
    }
    return r + cuerpo;
}
std::string u32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
// Length-prefixed UTF-16LE of ASCII or Latin-1 text written as UTF-8 (all this bench writes).
std::string cadena12(const std::string& t) {
    std::string u;
    for (std::size_t i = 0; i < t.size(); ++i) {
        auto c = static_cast<unsigned char>(t[i]);
        if (c >= 0xC0 && i + 1 < t.size()) c = static_cast<unsigned char>(((c & 0x1F) << 6) | (t[++i] & 0x3F));
        u += static_cast<char>(c);
        u += '\0';
    }
    return u32(static_cast<std::uint32_t>(u.size() / 2)) + u;
}

// A binary workbook of one sheet: each row the paragraph's number (an RK cell) and its text (a
// shared string).
bool escribir_xlsb(const fs::path& ruta, int filas) {
    std::string cadenas = registro12(159, u32(filas) + u32(filas));
    std::string hoja = registro12(129) + registro12(148, u32(0) + u32(filas - 1) + u32(0) + u32(1)) + registro12(145);
    for (int i = 0; i < filas; ++i) {
        cadenas += registro12(19, std::string(1, '\0') + cadena12(parrafo(i)));
        hoja += registro12(0, u32(i) + u32(0) + std::string("\x2c\x01\0\0\0", 5) + u32(0));
        hoja += registro12(2, u32(0) + u32(0) + u32((static_cast<std::uint32_t>(i) << 2) | 2));
        hoja += registro12(7, u32(1) + u32(0) + u32(i));
    }
    cadenas += registro12(160);
    hoja += registro12(146) + registro12(130);
    const std::string libro = registro12(131) + registro12(143) + registro12(156, u32(0) + u32(1) + cadena12("rId1") + cadena12("Memoria")) +
                              registro12(144) + registro12(132);
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const auto relaciones = [](const std::string& filas_rel) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + filas_rel + "</Relationships>";
    };
    const std::vector<std::pair<std::string, std::string>> partes = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Override PartName=\"/xl/workbook.bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.bin\" ContentType=\"application/vnd.ms-excel.worksheet\"/>"
         "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/></Types>"},
        {"_rels/.rels", relaciones("<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.bin\"/>")},
        {"xl/_rels/workbook.bin.rels",
         relaciones("<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.bin\"/>"
                    "<Relationship Id=\"rId2\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.bin\"/>")},
        {"xl/workbook.bin", libro},
        {"xl/worksheets/sheet1.bin", hoja},
        {"xl/sharedStrings.bin", cadenas},
    };
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) return false;
    for (const auto& [nombre, datos] : partes) {
        zip_source_t* fuente = zip_source_buffer(z, datos.data(), datos.size(), 0);
        if (fuente == nullptr || zip_file_add(z, nombre.c_str(), fuente, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(fuente);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// The readers of the older formats, called as the dispatcher will call them.
ResultadoExtraccion extraer_antiguo(const std::string& ruta, const std::string& ext) {
    TextoOFallo t = ext == "doc"   ? texto_doc(ruta)
                    : ext == "ppt" ? texto_ppt(ruta)
                    : ext == "rtf" ? TextoOFallo(texto_rtf(leer(ruta)))
                                   : texto_hoja_calculo(ruta);
    if (!t) return ErrorExtraccion{t.error()};
    return resultado_de_texto(std::move(*t));  // as the dispatcher does: the text is not copied
}

// The child that extracts one document and writes its text (pages joined by form feeds).
int hijo(const std::string& ruta, const std::string& nombre) {
    const ConfigContenido config{true, {extension_mayusculas(nombre)}, {}};
    const std::string ext = fs::path(nombre).extension().string().substr(1);
    const bool antiguo = ext == "doc" || ext == "ppt" || ext == "rtf" || ext == "xls" || ext == "xlsb";
    const auto r = antiguo ? extraer_antiguo(ruta, ext) : extraer_texto(ruta, nombre, config);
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


int banco_memoria(const std::vector<std::string>& args, const std::string& yo) {
    std::vector<std::uint64_t> tamanos;
    std::string antes;
    for (const auto& a : args) {
        if (a.starts_with("--antes=")) {
            antes = a.substr(8);
        } else {
            tamanos.push_back(std::stoull(a));
        }
    }
    if (tamanos.empty()) tamanos = {100, 400};
    const fs::path dir = fs::temp_directory_path() / ("banco-texto-memoria-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Formato {
        std::string fila;
        std::string ext;
        std::string cabeza;
        std::string relleno;
    };
    const Formato formatos[] = {
        {"txt", "txt", "", "El a\xF1o de la cig\xFC" "e\xF1" "a: \x93" "caf\xE9\x94 y m\xE1s.\n"},
        {"csv", "csv", "", std::string(1, '\x80')},
        {"html", "html", "<html><head><script>var x = '<p>';</script><style>p { color: red }</style></head><body>\n",
         "<div class=\"c\"><p>El a\xF1o de la <b>cig\xFC" "e\xF1" "a</b> &amp; el caf\xE9.</p></div>\n"},
        // Valid UTF-8 is checked to its end before it counts as such: the whole file is read.
        {"txt8", "txt", "", "El a\xC3\xB1o de la cig\xC3\xBC" "e\xC3\xB1" "a y el caf\xC3\xA9.\n"},
    };
    int estado = 0;
    std::printf("%-6s %6s %-10s %10s %12s %12s %s\n", "formato", "MB", "lector", "segundos", "pico MiB", "objetivo MiB", "cumple");
    for (const std::uint64_t mb : tamanos) {
        for (const auto& f : formatos) {
            const std::uint64_t bytes = mb * 1000 * 1000;
            const fs::path ruta = dir / ("doc." + f.ext);
            pruebas::escribir_fichero_grande(ruta, f.cabeza, f.relleno, bytes);
            const double objetivo = static_cast<double>(bytes) / (1024.0 * 1024.0) + 64.0;
            std::vector<std::pair<std::string, std::string>> lectores{{"quendra", yo}};
            if (!antes.empty()) lectores.emplace_back("antes", antes);
            for (const auto& [nombre, programa] : lectores) {
                const auto m = medir({programa, "--hijo", ruta.string(), "doc." + f.ext}, dir / "salida", 1);
                const double pico = static_cast<double>(m.pico_kib) / 1024.0;
                const bool cumple = pico <= objetivo;
                if (nombre == "quendra" && (!cumple || !m.bien)) estado = 1;
                std::printf("%-6s %6llu %-10s %10.3f %12.1f %12.1f %s%s\n", f.fila.c_str(), static_cast<unsigned long long>(mb),
                            nombre.c_str(), m.segundos, pico, objetivo, cumple ? "si" : "no", m.bien ? "" : "  (fallo)");
            }
            fs::remove(ruta);
        }
    }
    fs::remove_all(dir);
    return estado;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--hijo") return hijo(argv[2], argv[3]);
    if (argc > 1 && std::string(argv[1]) == "memoria") {
        return banco_memoria(std::vector<std::string>(argv + 2, argv + argc), fs::read_symlink("/proc/self/exe").string());
    }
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
    for (const std::string ext : {"docx", "odt", "epub", "html", "pptx"}) {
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
    const bool soffice = hay("soffice");
    // soffice with a profile of its own: a running LibreOffice elsewhere is left alone.
    const auto convertir = [&](const std::string& filtro, const std::string& origen) {
        std::vector<std::string> argv{"soffice", "-env:UserInstallation=file://" + (dir / "perfil").string(), "--headless"};
        if (origen.ends_with(".csv")) argv.push_back("--infilter=CSV:44,34,76,1");  // commas, quotes, UTF-8, from row 1
        argv.insert(argv.end(), {"--convert-to", filtro, "--outdir", dir.string(), origen});
        medir(argv, dir / "soffice.log", 1);
    };
    {
        // The workbooks' text: one paragraph per row, after its number (XLS holds 65536 rows).
        std::ofstream csv(dir / "doc.csv");
        for (int i = 0; i < std::min(parrafos, 65000); ++i) csv << i << ",\"" << parrafo(i) << "\"\n";
    }
    if (soffice) {
        convertir("doc:MS Word 97", doc("odt"));
        convertir("rtf:Rich Text Format", doc("odt"));
        convertir("ppt:MS PowerPoint 97", doc("pptx"));
        convertir("xls:MS Excel 97", doc("csv"));
    }
    escribir_xlsb(doc("xlsb"), std::min(parrafos, 65000));
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> antiguos = {
        {"doc", {{"antiword", "-m", "UTF-8.txt", doc("doc")}, {"catdoc", "-d", "utf-8", doc("doc")}}},
        {"ppt", {{"catppt", "-d", "utf-8", doc("ppt")}}},
        {"rtf", {{"unrtf", "--text", doc("rtf")}}},
        {"xls", {{"xls2csv", "-d", "utf-8", doc("xls")}}},
        {"xlsb", {}},
    };
    for (const auto& f : antiguos) {
        if (fs::exists(doc(f.first))) {
            formatos.push_back(f);
        } else {
            std::printf("%-6s sin documento: hace falta soffice para escribirlo\n", f.first.c_str());
        }
    }
    const std::string yo = fs::read_symlink("/proc/self/exe").string();
    int estado = 0;
    std::printf("%-6s %-10s %10s %10s %12s %8s %8s\n", "formato", "lector", "segundos", "MiB/s", "pico KiB", "x tiempo", "x pico");
    for (const auto& [ext, pares] : formatos) {
        const double mib = static_cast<double>(fs::file_size(doc(ext))) / (1024.0 * 1024.0);
        // The older formats' runs last a few tens of milliseconds, where a busy machine's noise is as
        // large as the difference: each side gets at least ten of them, and keeps its best.
        const bool breve = ext == "doc" || ext == "ppt" || ext == "rtf" || ext == "xls" || ext == "xlsb";
        const int n = breve ? std::max(veces, 10) : veces;
        const auto nuestro = medir({yo, "--hijo", doc(ext), "doc." + ext}, dir / ("nuestro." + ext), n);
        std::printf("%-6s %-10s %10.3f %10.1f %12ld %8s %8s%s\n", ext.c_str(), "quendra", nuestro.segundos,
                    mib / nuestro.segundos, nuestro.pico_kib, "1.00", "1.00", nuestro.bien ? "" : "  (fallo)");
        // Each peer's text is kept for the overlap below.
        const auto salida_par = [&](std::size_t k) { return dir / ("par" + std::to_string(k) + "." + ext); };
        std::vector<std::size_t> medidos;
        for (std::size_t k = 0; k < pares.size(); ++k) {
            const auto& par = pares[k];
            if (!hay(par[0])) {
                std::printf("%-6s %-10s no instalado\n", ext.c_str(), par[0].c_str());
                continue;
            }
            const auto m = medir(par, salida_par(k), n);
            medidos.push_back(k);
            std::printf("%-6s %-10s %10.3f %10.1f %12ld %8.2f %8.2f\n", ext.c_str(), par[0].c_str(), m.segundos, mib / m.segundos,
                        m.pico_kib, m.segundos / nuestro.segundos, static_cast<double>(m.pico_kib) / static_cast<double>(nuestro.pico_kib));
        }
        // Reference text for the word overlap: pdftotext's for PDF, the source text for the
        // presentation and the workbooks, LibreOffice's text export for the word-processor formats.
        std::string referencia;
        std::string de;
        if (ext == "pdf") {
            referencia = leer(salida_par(0));
            de = "pdftotext";
        } else if (ext == "ppt") {
            medir({"pandoc", "-t", "plain", (dir / "fuente.md").string()}, dir / "ref.txt", 1);
            referencia = leer(dir / "ref.txt");
            de = "la fuente";
        } else if (ext == "xls" || ext == "xlsb") {
            referencia = leer(doc("csv"));
            de = "la fuente";
        } else if (soffice && ext != "html" && ext != "epub") {
            convertir("txt:Text", doc(ext));
            referencia = leer(dir / "doc.txt");
            de = "soffice";
        } else {
            medir({"pandoc", "-t", "plain", doc(ext)}, dir / "ref.txt", 1);
            referencia = leer(dir / "ref.txt");
            de = "pandoc";
        }
        const double c = pruebas::coincidencia_palabras(leer(dir / ("nuestro." + ext)), referencia);
        std::printf("%-6s coincidencia de palabras con %s: %.1f %%", ext.c_str(), de.c_str(), 100.0 * c);
        for (const std::size_t k : medidos) {
            if (ext == "pdf") continue;  // pdftotext's text is the reference itself
            std::printf("; %s %.1f %%", pares[k][0].c_str(), 100.0 * pruebas::coincidencia_palabras(leer(salida_par(k)), referencia));
        }
        std::printf("\n");
        if (c < 0.9) estado = 1;
    }
    fs::remove_all(dir);
    return estado;
}
