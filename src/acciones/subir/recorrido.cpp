#include "acciones/subir/recorrido.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/texto.h"

namespace quendra {

namespace fs = std::filesystem;

namespace {

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto bajar = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return bajar(x) == bajar(y);
    });
}

}  // namespace

bool nombre_omitido(std::string_view nombre) {
    if (nombre.starts_with("~$") || nombre.starts_with("~WR")) return true;
    if (igual_sin_mayusculas(nombre, "thumbs.db")) return true;
    const auto punto = nombre.rfind('.');
    return punto != std::string_view::npos && punto != 0 && igual_sin_mayusculas(nombre.substr(punto + 1), "tmp");
}

bool nombre_oculto(std::string_view nombre) { return nombre.starts_with('.'); }

std::string nombre_carpeta_raiz(const fs::path& ruta) {
    // "x/" names "x"; "/" names nothing.
    const std::string final = ruta.filename().string();
    const std::string nombre = final.empty() ? ruta.parent_path().filename().string() : final;
    const bool usable =
        !nombre.empty() && nombre != "." && nombre != ".." && es_utf8_valido(nombre) && ruta.has_relative_path();
    return usable ? nombre : "Carpeta";
}

Descriptor abrir_carpeta_elegida(const fs::path& ruta) {
    return Descriptor(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

struct CerrarCarpeta {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Appends the contents of the folder open as `carpeta` (at position `padre` of `lista`, found at
// `ruta`, `relativa` below the chosen folder); marks that folder `ilegible` when it could not read it
// whole. An entry removed between the listing and the look at it is no loss: it is gone. Once
// `parada` is requested the walk goes no further: a folder it leaves unfinished is marked too.
void recorrer_carpeta(Descriptor carpeta, const fs::path& ruta, const fs::path& relativa, std::size_t padre,
                      std::vector<ElementoSubida>& lista, const AlEntrarEnCarpeta& al_entrar,
                      const std::stop_token& parada) {
    std::unique_ptr<DIR, CerrarCarpeta> listado(carpeta.fd < 0 ? nullptr : ::fdopendir(carpeta.fd));
    if (!listado) {
        lista[padre].ilegible = true;
        return;
    }
    carpeta.fd = -1;  // the listing owns it now
    std::vector<std::string> nombres;
    for (;;) {
        if (parada.stop_requested()) {
            lista[padre].ilegible = true;
            return;
        }
        errno = 0;
        const dirent* d = ::readdir(listado.get());
        if (d == nullptr) {
            if (errno != 0) lista[padre].ilegible = true;
            break;
        }
        const std::string_view n = d->d_name;
        if (n != "." && n != "..") nombres.emplace_back(n);
    }
    // Raw bytes: code-point order for UTF-8, upper case before lower case.
    std::sort(nombres.begin(), nombres.end());

    const int fd = ::dirfd(listado.get());
    for (const auto& n : nombres) {
        if (parada.stop_requested()) {
            lista[padre].ilegible = true;
            return;
        }
        if (nombre_oculto(n)) continue;
        // Judged as itself: a link is never followed.
        const auto mirada = mirar_fichero(fd, n.c_str());
        if (!mirada) {
            // A folder that may be listed but not searched shows its names and nothing more.
            if (errno != ENOENT) lista[padre].ilegible = true;
            continue;
        }
        const auto modo = static_cast<mode_t>(mirada->modo);
        const std::string nombre = utf8_reparado(n);
        // Not a folder: a file, by name; one that is not a regular file is never read, but the
        // person learns that it did not go up.
        const auto especial = [&] {
            ElementoSubida e{padre, ruta / n, relativa / n, nombre, 0, false};
            e.especial = true;
            lista.push_back(std::move(e));
        };
        if (S_ISDIR(modo)) {
            if (al_entrar) al_entrar(relativa / n);
            Descriptor sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.fd < 0 && errno == ENOENT) continue;
            // A link or a file put in the folder's place since it was looked at is what the listing
            // would have found; a folder that cannot be read is kept, empty and marked.
            if (sub.fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
                especial();
                continue;
            }
            lista.push_back({padre, ruta / n, relativa / n, nombre, 0, true});
            recorrer_carpeta(std::move(sub), ruta / n, relativa / n, lista.size() - 1, lista, al_entrar, parada);
        } else if (es_utf8_valido(n) && nombre_omitido(n)) {
            continue;
        } else if (S_ISREG(modo)) {
            lista.push_back({padre, ruta / n, relativa / n, nombre, mirada->tamano, false});
        } else {
            especial();
        }
    }
}

}  // namespace

std::vector<ElementoSubida> listar_elementos_carpeta(int raiz, const fs::path& ruta, const AlEntrarEnCarpeta& al_entrar,
                                                     std::stop_token parada) {
    std::vector<ElementoSubida> lista;
    lista.push_back({std::nullopt, ruta, {}, nombre_carpeta_raiz(ruta), 0, true});
    // A listing of its own, so that the root's descriptor keeps no position.
    Descriptor listado(raiz < 0 ? -1 : ::openat(raiz, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    recorrer_carpeta(std::move(listado), ruta, {}, 0, lista, al_entrar, parada);
    return lista;
}

std::vector<ElementoSubida> listar_elementos_carpeta(const fs::path& ruta) {
    const Descriptor raiz = abrir_carpeta_elegida(ruta);
    return listar_elementos_carpeta(raiz.fd, ruta);
}

}  // namespace quendra
