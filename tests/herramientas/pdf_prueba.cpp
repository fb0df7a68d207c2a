/*
 * Builds small PDF documents in memory for tests, each page showing the given texts in Helvetica
 * at 24 points. pdf_de_texto lays out catalog, page tree, pages, contents and font as numbered
 * objects and hands them to pdf_de_objetos, which adds the classic cross-reference table and
 * trailer. pdf_en_flujos instead packs every dictionary into one compressed object stream and
 * indexes the file with a cross-reference stream, keeping only the page contents as plain objects.
 */
#include "pdf_prueba.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace quendra::pruebas {

namespace {

std::string contenido_de(const std::vector<TextoPdf>& textos) {
    std::string contenido;
    for (const auto& t : textos) {
        // One text block per entry: select font F1 at size 24, move to (x, y), show the text
        // between parentheses, which is copied as it stands.
        contenido += "BT /F1 24 Tf " + std::to_string(t.x) + " " + std::to_string(t.y) + " Td (" + t.texto + ") Tj ET\n";
    }
    return contenido;
}

std::string comprimido(const std::string& datos) {
    uLongf largo = compressBound(static_cast<uLong>(datos.size()));
    std::string r(largo, '\0');
    if (compress(reinterpret_cast<Bytef*>(r.data()), &largo, reinterpret_cast<const Bytef*>(datos.data()),
                 static_cast<uLong>(datos.size())) != Z_OK) {
        throw std::runtime_error("zlib");
    }
    r.resize(largo);
    return r;
}

// `v` big-endian in `bytes` bytes, as a cross-reference stream's fields are.
std::string campo(std::uint64_t v, int bytes) {
    std::string r;
    // Highest byte first, so campo(0x1234, 2) yields the bytes 0x12 then 0x34.
    for (int i = bytes - 1; i >= 0; --i) r += static_cast<char>((v >> (8 * i)) & 0xFF);
    return r;
}

}  // namespace

std::string pdf_en_flujos(const std::vector<std::vector<TextoPdf>>& paginas) {
    const std::size_t n = paginas.size();
    const std::size_t fuente = 3 + n;
    // For n = 2 pages the numbering is: catalog 1, page tree 2, pages 3 and 4, font 5, contents 6
    // and 7, object stream 8 and cross-reference stream 9.
    const std::size_t flujo = 4 + 2 * n;  // the object stream; the contents come before it
    const std::size_t xref = flujo + 1;
    // The objects the object stream holds, numbered 1 to `fuente`.
    std::vector<std::string> dentro;
    dentro.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string hijos;
    for (std::size_t i = 0; i < n; ++i) hijos += std::to_string(3 + i) + " 0 R ";
    dentro.push_back("<< /Type /Pages /Kids [" + hijos + "] /Count " + std::to_string(n) + " >>");
    for (std::size_t i = 0; i < n; ++i) {
        dentro.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                         std::to_string(fuente) + " 0 R >> >> /Contents " + std::to_string(fuente + 1 + i) + " 0 R >>");
    }
    dentro.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string cabecera;
    std::string cuerpos;
    for (std::size_t i = 0; i < dentro.size(); ++i) {
        // The stream header pairs each object number with its offset from the first body, which
        // begins right after the header, hence /First is the header's length.
        cabecera += std::to_string(i + 1) + " " + std::to_string(cuerpos.size()) + " ";
        cuerpos += dentro[i] + "\n";
    }
    const std::string datos = comprimido(cabecera + cuerpos);

    std::string pdf = "%PDF-1.5\n";
    // Entries 1 to `fuente` stay zero, because those objects are located through the object stream
    // rather than by file offset.
    std::vector<std::size_t> posiciones(xref + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string contenido = contenido_de(paginas[i]);
        posiciones[fuente + 1 + i] = pdf.size();
        pdf += std::to_string(fuente + 1 + i) + " 0 obj\n<< /Length " + std::to_string(contenido.size()) +
               " >>\nstream\n" + contenido + "endstream\nendobj\n";
    }
    posiciones[flujo] = pdf.size();
    pdf += std::to_string(flujo) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(dentro.size()) + " /First " +
           std::to_string(cabecera.size()) + " /Filter /FlateDecode /Length " + std::to_string(datos.size()) +
           " >>\nstream\n" + datos + "\nendstream\nendobj\n";
    posiciones[xref] = pdf.size();
    // Entry 0 is the free-list head with generation 0xFFFF; rows use the /W [1 4 2] widths
    // declared below.
    std::string entradas = campo(0, 1) + campo(0, 4) + campo(0xFFFF, 2);
    for (std::size_t i = 1; i <= xref; ++i) {
        // Type 2 rows give the containing stream and the index inside it; type 1 rows give the
        // byte offset recorded while writing.
        entradas += i <= fuente ? campo(2, 1) + campo(flujo, 4) + campo(i - 1, 2) : campo(1, 1) + campo(posiciones[i], 4) + campo(0, 2);
    }
    pdf += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
           " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entradas.size()) + " >>\nstream\n" + entradas +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(posiciones[xref]) + "\n%%EOF\n";
    return pdf;
}

std::string pdf_de_texto(const std::vector<std::vector<TextoPdf>>& paginas) {
    std::vector<std::string> objetos;
    objetos.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string hijos;
    for (std::size_t i = 0; i < paginas.size(); ++i) hijos += std::to_string(3 + 2 * i) + " 0 R ";
    objetos.push_back("<< /Type /Pages /Kids [" + hijos + "] /Count " + std::to_string(paginas.size()) + " >>");
    // Each page takes two numbers, the page at 3+2i and its contents at 4+2i, so for one page the
    // font is object 5.
    const std::size_t fuente = 3 + 2 * paginas.size();
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        const std::string contenido = contenido_de(paginas[i]);
        objetos.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                          std::to_string(fuente) + " 0 R >> >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objetos.push_back("<< /Length " + std::to_string(contenido.size()) + " >>\nstream\n" + contenido + "endstream");
    }
    objetos.emplace_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return pdf_de_objetos(objetos);
}

std::string pdf_de_objetos(const std::vector<std::string>& objetos) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> posiciones;
    for (std::size_t i = 0; i < objetos.size(); ++i) {
        posiciones.push_back(pdf.size());
        // Objects are numbered from 1 in vector order, so callers refer to object k+1 through the
        // k-th string.
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t p : posiciones) {
        std::string n = std::to_string(p);
        // Offsets are zero-padded to ten digits so that each table row is exactly 20 bytes,
        // matching the free entry written above.
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace quendra::pruebas
