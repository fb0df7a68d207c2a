// The download queue against curl over loopback: one 1 GiB file, and 2000 files of 8 KiB. Each
// downloader runs as a child process of its own, so that its time and its peak resident memory are
// its own; the server (cpp-httplib, files read from disk in pieces) lives in this process. All the
// sources are written and synced before the first measurement, and the tools take turns within each
// round (the order rotating from round to round), so that none always runs first after the writes
// or in the cache another one warmed; after each tool its files are deleted and the disk synced.
// Each ratio is the median of the rounds, with its spread.
//
// The queue flushes what it saves (a power cut must not leave a file recorded as saved that is not
// on the disk); curl flushes nothing. So the queue is also measured against the limit of durable
// writing on the same file system: the same bytes copied by this program and flushed (the large
// file with one fdatasync; the small ones all written, then flushed in one pass, then their folder).
// Goals (medians): the large file within 1.15x of its limit, the small ones within 1.5x of theirs.
//
//   banco_bajadas [MiB del grande=1024] [pequenos=2000] [rondas=5] [carpeta=/tmp] [--sin-metas]
//
// Exit status 1 when a goal is missed, a tool fails or a download is wrong; with --sin-metas only a
// failed tool or a wrong download decides it (CI runs it so, small: a busy machine's timings prove
// nothing, a benchmark that no longer runs must fail). Times include starting each program.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "acciones/abrir/estado.h"
#include "acciones/bajar/comandos.h"
#include "acciones/ultimo_destino.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/origenes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

struct Medida {
    double segundos = 0;
    long rss_kib = 0;
    int estado = -1;
};

Medida lanzar(const std::vector<std::string>& args, bool callar = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Medida m;
    const auto inicio = Reloj::now();
    pid_t pid = -1;
    posix_spawn_file_actions_t salidas;  // curl's parallel progress meter ignores -s
    posix_spawn_file_actions_init(&salidas);
    if (callar) posix_spawn_file_actions_addopen(&salidas, 2, "/dev/null", O_WRONLY, 0);
    const int lanzado = posix_spawnp(&pid, argv[0], &salidas, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&salidas);
    if (lanzado != 0) return m;
    // The peak resident memory of the program itself, sampled from /proc while it runs: the rusage
    // of a spawned child also counts this process's memory from before the exec.
    int estado = 0;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    while (waitpid(pid, &estado, WNOHANG) == 0) {
        std::ifstream f(status);
        for (std::string linea; std::getline(f, linea);) {
            if (linea.starts_with("VmHWM:")) m.rss_kib = std::max(m.rss_kib, std::strtol(linea.c_str() + 6, nullptr, 10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m.segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    m.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return m;
}

// The child that runs our queue: `--cola <app> <destino> <servidor> <lista>` (one key per line of
// the list, saved under its own name).
int hijo_cola(const std::string& app_dir, const std::string& destino, const std::string& servidor,
              const std::string& lista) {
    using namespace quendra;
    std::vector<FicheroBajada> ficheros;
    std::ifstream f(lista);
    for (std::string clave; std::getline(f, clave);) ficheros.push_back({clave, clave, 0, 0});
    // A download goes only to an admitted server: the loopback one is admitted as start-up admits the
    // origins of the permission table. The state outlives the application that reads it.
    EstadoAbrir estado_abrir;
    pruebas::admitir_origenes(estado_abrir, {servidor});
    pruebas::AplicacionPrueba app(app_dir, OpcionesRuntime{2, 8});
    app.fijar_estados(&estado_abrir, nullptr, nullptr);
    bajar::ColaBajadas cola;
    ultimo_destino().recordar(destino, std::chrono::steady_clock::now());
    const auto id = bajar::bajada_crear(cola, app, destino, servidor, "tok", 0);
    if (!id) {
        std::fprintf(stderr, "%s\n", id.error().c_str());
        return 3;
    }
    if (!bajar::bajada_anadir(cola, *id, ficheros, {}) || !bajar::bajada_iniciar(cola, app, *id, "copia")) return 3;
    const auto h = *bajar::buscar_bajada(cola, *id);
    for (;;) {
        {
            const std::lock_guard l(h->mutex);
            if (h->estado != bajar::kActiva && h->trabajadores == 0) {
                const bool bien = h->estado == bajar::kTerminada && h->errores.empty();
                if (!bien && !h->errores.empty()) std::fprintf(stderr, "%s\n", h->errores.begin()->second.c_str());
                return bien ? 0 : 2;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool iguales(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    std::vector<char> bx(1 << 20);
    std::vector<char> by(1 << 20);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount()) return false;
        if (x.gcount() == 0) return true;
        if (!std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    }
}

void escribir_aleatorio(const fs::path& ruta, std::uint64_t bytes) {
    std::ofstream f(ruta, std::ios::binary);
    std::vector<std::uint64_t> bloque(1 << 17);
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ bytes;
    for (std::uint64_t hecho = 0; hecho < bytes;) {
        for (auto& v : bloque) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const auto n = std::min<std::uint64_t>(bytes - hecho, bloque.size() * 8);
        f.write(reinterpret_cast<const char*>(bloque.data()), static_cast<std::streamsize>(n));
        hecho += n;
    }
}

// The limit of durable writing, as `dd bs=1M conv=fdatasync` measures it: `claves` copied from
// `origen` into `destino` by this program, 1 MiB at a time, then flushed as the queue must flush
// them (the data of every file, in one pass after the last write, then the folder).
Medida copiar_y_vaciar(const fs::path& origen, const fs::path& destino, const std::vector<std::string>& claves) {
    Medida m;
    const auto inicio = Reloj::now();
    fs::create_directories(destino);
    std::vector<char> bloque(1 << 20);
    for (const auto& c : claves) {
        const int de = ::open((origen / c).c_str(), O_RDONLY | O_CLOEXEC);
        const int a = ::open((destino / c).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (de < 0 || a < 0) return m;
        for (;;) {
            const ssize_t n = ::read(de, bloque.data(), bloque.size());
            if (n < 0) return m;
            if (n == 0) break;
            if (::write(a, bloque.data(), static_cast<size_t>(n)) != n) return m;
        }
        ::close(de);
        if (::close(a) != 0) return m;
    }
    for (const auto& c : claves) {
        const int f = ::open((destino / c).c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0 || ::fdatasync(f) != 0) return m;
        ::close(f);
    }
    const int carpeta = ::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (carpeta < 0 || ::fsync(carpeta) != 0) return m;
    ::close(carpeta);
    m.segundos = std::chrono::duration<double>(Reloj::now() - inicio).count();
    m.estado = 0;
    return m;
}

// The median and the spread of a few samples.
struct Resumen {
    double mediana = 0;
    double minimo = 0;
    double maximo = 0;
};

Resumen resumir(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Resumen r;
    if (v.empty()) return r;
    r.minimo = v.front();
    r.maximo = v.back();
    r.mediana = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--cola") return hijo_cola(argv[2], argv[3], argv[4], argv[5]);
    bool sin_metas = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sin-metas") {
            sin_metas = true;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    const std::uint64_t mib = args.size() > 0 ? std::strtoull(args[0].c_str(), nullptr, 10) : 1024;
    const int pequenos = args.size() > 1 ? std::atoi(args[1].c_str()) : 2000;
    const int rondas = std::max(1, args.size() > 2 ? std::atoi(args[2].c_str()) : 5);
    const fs::path base_carpeta = args.size() > 3 ? args[3] : "/tmp";
    const std::string yo = fs::canonical("/proc/self/exe").string();

    std::string plantilla = (base_carpeta / "banco-bajadas-XXXXXX").string();
    if (mkdtemp(plantilla.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path raiz = plantilla;
    const fs::path origen = raiz / "origen";
    fs::create_directories(origen);
    escribir_aleatorio(origen / "grande", mib << 20);
    for (int i = 0; i < pequenos; ++i) escribir_aleatorio(origen / ("p" + std::to_string(i)), 8192);
    // On disk before anything is measured: no tool pays for the write-back of the sources.
    ::sync();

    // The document route, served from files in pieces (never whole in memory).
    httplib::Server servidor;
    servidor.Get(R"(/api/documentos/([A-Za-z0-9]+))", [&](const httplib::Request& q, httplib::Response& r) {
        const fs::path ruta = origen / q.matches[1].str();
        std::error_code ec;
        const auto largo = fs::file_size(ruta, ec);
        if (ec) {
            r.status = 404;
            return;
        }
        auto fichero = std::make_shared<std::ifstream>(ruta, std::ios::binary);
        r.set_content_provider(largo, "application/octet-stream",
                               [fichero](size_t desde, size_t quedan, httplib::DataSink& sink) {
                                   static thread_local std::vector<char> b(1 << 18);
                                   fichero->seekg(static_cast<std::streamoff>(desde));
                                   fichero->read(b.data(), static_cast<std::streamsize>(std::min(quedan, b.size())));
                                   return sink.write(b.data(), static_cast<size_t>(fichero->gcount()));
                               });
    });
    // Small answers must not wait for delayed acknowledgements.
    servidor.set_tcp_nodelay(true);
    const int puerto = servidor.bind_to_any_port("127.0.0.1");
    std::thread hilo([&] { servidor.listen_after_bind(); });
    while (!servidor.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(puerto);

    bool bien = true;
    // One case: every round runs the three tools, in an order that rotates from round to round.
    auto caso = [&](const std::string& nombre, const std::vector<std::string>& claves) {
        const fs::path lista = raiz / (nombre + ".lista");
        {
            std::ofstream f(lista);
            for (const auto& c : claves) f << c << '\n';
        }
        const fs::path config = raiz / (nombre + ".curl");
        const fs::path salida_curl = raiz / (nombre + "-curl");
        {
            std::ofstream f(config);
            for (const auto& c : claves) {
                f << "url = \"" << base << "/api/documentos/" << c << "\"\noutput = \"" << (salida_curl / c).string()
                  << "\"\n";
            }
        }
        // 0: our queue, 1: curl one at a time, 2: curl four at a time, 3: the flushed-write limit.
        // Each leaves nothing behind, and the disk quiet, for the next one.
        auto correr_sin_limpiar = [&](int herramienta, int ronda) {
            if (herramienta == 3) {
                const fs::path d = raiz / (nombre + "-limite");
                const auto m = copiar_y_vaciar(origen, d, claves);
                fs::remove_all(d);
                return m;
            }
            if (herramienta == 0) {
                const fs::path d = raiz / (nombre + "-cola");
                const fs::path app = raiz / ("app-" + nombre + std::to_string(ronda));
                fs::create_directories(d);
                const auto m = lanzar({yo, "--cola", app.string(), d.string(), base, lista.string()});
                if (ronda == 0) {
                    for (const auto& c : claves) {
                        if (!iguales(d / c, origen / c)) {
                            std::printf("%s: %s no coincide\n", nombre.c_str(), c.c_str());
                            bien = false;
                            break;
                        }
                    }
                }
                fs::remove_all(d);
                fs::remove_all(app);
                return m;
            }
            fs::create_directories(salida_curl);
            std::vector<std::string> args{"curl", "-s", "-f", "-H", "Authorization: Bearer tok", "-K", config.string()};
            if (herramienta == 2) args.insert(args.begin() + 1, {"-Z", "--parallel-max", "4"});
            const auto m = lanzar(args, true);
            fs::remove_all(salida_curl);
            return m;
        };
        auto correr = [&](int herramienta, int ronda) {
            const auto m = correr_sin_limpiar(herramienta, ronda);
            ::sync();
            return m;
        };
        constexpr int kHerramientas = 4;
        std::vector<double> tiempos[kHerramientas];
        long rss[kHerramientas] = {0, 0, 0, 0};
        for (int ronda = 0; ronda < rondas; ++ronda) {
            for (int paso = 0; paso < kHerramientas; ++paso) {
                const int herramienta = (ronda + paso) % kHerramientas;
                const auto m = correr(herramienta, ronda);
                if (m.estado != 0) {
                    std::printf("%s: fallo de la herramienta %d en la ronda %d (estado %d)\n", nombre.c_str(), herramienta,
                                ronda, m.estado);
                    bien = false;
                }
                tiempos[herramienta].push_back(m.segundos);
                rss[herramienta] = std::max(rss[herramienta], m.rss_kib);
            }
        }
        // Per round: the peers' speed over ours (above 1: we are faster), and our time over the limit.
        std::vector<double> frente_curl;
        std::vector<double> frente_z;
        std::vector<double> sobre_limite;
        for (int r = 0; r < rondas; ++r) {
            frente_curl.push_back(tiempos[1][r] / tiempos[0][r]);
            frente_z.push_back(tiempos[2][r] / tiempos[0][r]);
            sobre_limite.push_back(tiempos[0][r] / tiempos[3][r]);
        }
        const auto t0 = resumir(tiempos[0]);
        const auto t1 = resumir(tiempos[1]);
        const auto t2 = resumir(tiempos[2]);
        const auto t3 = resumir(tiempos[3]);
        const auto r1 = resumir(frente_curl);
        const auto r2 = resumir(frente_z);
        const auto r3 = resumir(sobre_limite);
        std::printf("%-8s %d rondas, medianas: cola %.3f s (%.3f-%.3f, %ld KiB)  curl %.3f s (%.3f-%.3f, %ld KiB)  "
                    "curl -Z4 %.3f s (%.3f-%.3f, %ld KiB)  limite con vaciado %.3f s (%.3f-%.3f)\n",
                    nombre.c_str(), rondas, t0.mediana, t0.minimo, t0.maximo, rss[0], t1.mediana, t1.minimo, t1.maximo,
                    rss[1], t2.mediana, t2.minimo, t2.maximo, rss[2], t3.mediana, t3.minimo, t3.maximo);
        std::printf("%-8s ratio/curl %.2f (%.2f-%.2f)  ratio/curl-Z4 %.2f (%.2f-%.2f)  cola/limite %.2f (%.2f-%.2f)\n",
                    nombre.c_str(), r1.mediana, r1.minimo, r1.maximo, r2.mediana, r2.minimo, r2.maximo, r3.mediana,
                    r3.minimo, r3.maximo);
        return r3.mediana;
    };

    const double grande = caso("grande", {"grande"});
    std::vector<std::string> claves;
    for (int i = 0; i < pequenos; ++i) claves.push_back("p" + std::to_string(i));
    const double pequenos_l = caso("pequenos", claves);

    servidor.stop();
    hilo.join();
    fs::remove_all(raiz);
    // A time of a failed run or of a wrong file meets no goal.
    const bool meta_grande = bien && grande <= 1.15;
    const bool meta_pequenos = bien && pequenos_l <= 1.5;
    std::printf("metas (medianas): grande <= 1.15x su limite %s, pequenos <= 1.5x su limite %s, descargas correctas "
                "%s%s\n",
                meta_grande ? "si" : "no", meta_pequenos ? "si" : "no", bien ? "si" : "no",
                sin_metas ? " (--sin-metas: los tiempos no deciden la salida)" : "");
    return bien && (sin_metas || (meta_grande && meta_pequenos)) ? 0 : 1;
}
