#pragma once
// Small PDF files made by the tests: pages of Helvetica text at given positions (points from the
// bottom left of a 612 x 792 page).

#include <string>
#include <vector>

namespace quendra::pruebas {

struct TextoPdf {
    int x;
    int y;
    std::string texto;  // PDF string syntax: keep to letters, digits and blanks
};

std::string pdf_de_texto(const std::vector<std::vector<TextoPdf>>& paginas);

// A PDF of the given objects, numbered from 1 in order (the first is the catalog), with its
// cross-reference table.
std::string pdf_de_objetos(const std::vector<std::string>& objetos);

// The pages of pdf_de_texto as current producers write them (PDF 1.5): the catalog, the page tree,
// the pages and the font inside one Flate-compressed object stream, found through a
// cross-reference stream. No page object stands in the file's bytes.
std::string pdf_en_flujos(const std::vector<std::vector<TextoPdf>>& paginas);

}  // namespace quendra::pruebas
