#include "pdf_prueba.h"

namespace quendra::pruebas {

std::string pdf_de_texto(const std::vector<std::vector<TextoPdf>>& paginas) {
    std::vector<std::string> objetos;
    objetos.emplace_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string hijos;
    for (std::size_t i = 0; i < paginas.size(); ++i) hijos += std::to_string(3 + 2 * i) + " 0 R ";
    objetos.push_back("<< /Type /Pages /Kids [" + hijos + "] /Count " + std::to_string(paginas.size()) + " >>");
    const std::size_t fuente = 3 + 2 * paginas.size();
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        std::string contenido;
        for (const auto& t : paginas[i]) {
            contenido += "BT /F1 24 Tf " + std::to_string(t.x) + " " + std::to_string(t.y) + " Td (" + t.texto + ") Tj ET\n";
        }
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
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t p : posiciones) {
        std::string n = std::to_string(p);
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace quendra::pruebas
