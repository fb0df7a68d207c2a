// A process that runs one download the way the application does, for the tests that kill it or
// fill its disk:
//   proceso_bajada [--sin-marcas] [--informe <fichero>] [--liberar <ruta>] [--morir-en <paso>[@<n>]]
//                  [--vaciar-carpeta] [--asentar-cada <bytes>] [--borrar-en <paso>[@<n>] <ruta>]
//                  [--sin-sitio-al-colocar] [--politica <politica>] [--sin-esperas]
//                  <carpeta-aplicacion> <destino> <servidor> <token> <clave>=<ruta>...
// It reloads what an earlier (killed) run saved and resumes it; with nothing saved it creates the
// download of the listed files. With --informe it appends each download's summary ("resumen <json>")
// whenever the downloads stop, and at the end the notices shown ("aviso <titulo>|<texto>"); with
// --liberar, a download that paused itself is resumed once that file or folder has been deleted
// (room made); with --morir-en, the process kills itself (SIGKILL) the n-th time (1 unless given)
// the queue reaches that named step, after flushing the destination folder (names and sizes to the
// journal, not the files' data) with --vaciar-carpeta; --asentar-cada sets the bytes between two
// flushes of a partial file; --borrar-en deletes that file the n-th time the queue reaches that
// step (room made on a full disk while the download runs); with --sin-sitio-al-colocar, the workers of the first run are
// told by the kernel that the disk is full when they put a finished file in place (those of a
// resume are not). --politica gives the name policy of a download it creates ("copia" unless given);
// --sin-esperas retries a failed request at once.
// Ends 0 when every download is "terminada", 2 otherwise.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acciones/bajar/comandos.h"
#include "acciones/bajar/persistencia.h"
#include "acciones/ultimo_destino.h"
#include "registros/escritor.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/origenes.h"

using namespace quendra;

namespace {

void informar(const std::string& ruta, bajar::ColaBajadas& cola) {
    if (ruta.empty()) return;
    std::ofstream f(ruta, std::ios::app);
    for (const auto& r : bajar::bajada_estado(cola)) f << "resumen " << a_json(r) << '\n';
}

void informar_avisos(const std::string& ruta, pruebas::AplicacionPrueba& app) {
    if (ruta.empty()) return;
    std::ofstream f(ruta, std::ios::app);
    for (const auto& a : app.avisos()) f << "aviso " << a.titulo << '|' << a.texto << '\n';
}

// From now on the kernel answers ENOSPC to every rename that must not replace its target (how a
// worker puts a finished file in place) made by this thread and the threads it starts; other
// threads are not affected. The state files are renamed over their old selves, so they still
// reach the disk.
bool sin_sitio_al_colocar() {
    struct sock_filter filtro[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSPC & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog programa {};
    programa.len = static_cast<unsigned short>(sizeof filtro / sizeof filtro[0]);
    programa.filter = filtro;
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &programa) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Without marks on the partial files: the record-before-rename way, as on a file system
    // without extended attributes.
    bool sin_marcas = false;
    std::string informe;
    std::string liberar;
    std::string morir_en;
    unsigned morir_vez = 1;
    bool sin_sitio = false;
    bool sin_esperas = false;
    std::string politica = "copia";
    bool vaciar_carpeta = false;
    std::uint64_t asentar_cada = 0;
    std::string borrar_en;
    unsigned borrar_vez = 1;
    std::string borrar;
    while (!args.empty() && args.front().starts_with("--")) {
        const std::string opcion = args.front();
        args.erase(args.begin());
        if (opcion == "--sin-marcas") {
            sin_marcas = true;
        } else if (opcion == "--sin-sitio-al-colocar") {
            sin_sitio = true;
        } else if (opcion == "--sin-esperas") {
            sin_esperas = true;
        } else if (!args.empty() && opcion == "--politica") {
            politica = args.front();
            args.erase(args.begin());
        } else if (opcion == "--vaciar-carpeta") {
            vaciar_carpeta = true;
        } else if (args.size() >= 2 && opcion == "--borrar-en") {
            borrar_en = args[0];
            borrar = args[1];
            args.erase(args.begin(), args.begin() + 2);
            if (const auto arroba = borrar_en.find('@'); arroba != std::string::npos) {
                borrar_vez = static_cast<unsigned>(std::stoul(borrar_en.substr(arroba + 1)));
                borrar_en.resize(arroba);
            }
        } else if (!args.empty() && opcion == "--asentar-cada") {
            asentar_cada = std::stoull(args.front());
            args.erase(args.begin());
        } else if (!args.empty() && opcion == "--informe") {
            informe = args.front();
            args.erase(args.begin());
        } else if (!args.empty() && opcion == "--liberar") {
            liberar = args.front();
            args.erase(args.begin());
        } else if (!args.empty() && opcion == "--morir-en") {
            morir_en = args.front();
            args.erase(args.begin());
            if (const auto arroba = morir_en.find('@'); arroba != std::string::npos) {
                morir_vez = static_cast<unsigned>(std::stoul(morir_en.substr(arroba + 1)));
                morir_en.resize(arroba);
            }
        } else {
            return 64;
        }
    }
    if (args.size() < 4) return 64;
    const std::string carpeta = args[0];
    const std::string destino = args[1];
    const std::string servidor = args[2];
    const std::string token = args[3];
    pruebas::AplicacionPrueba app(carpeta, OpcionesRuntime{2, 8});
    // The server the parent names is one a page may name.
    EstadoAbrir estado_abrir;
    pruebas::admitir_origenes(estado_abrir, {servidor});
    app.fijar_estados(&estado_abrir, nullptr, nullptr);
    bajar::EntornoBajadas entorno;
    entorno.marcar_parciales = !sin_marcas;
    if (asentar_cada > 0) entorno.bytes_por_asiento = asentar_cada;
    if (sin_esperas) entorno.esperar = [](std::chrono::seconds) {};
    if (!morir_en.empty() || !borrar_en.empty()) {
        entorno.paso = [morir_en, morir_vez, vaciar_carpeta, destino, borrar_en, borrar_vez, borrar,
                        veces = std::make_shared<std::atomic<unsigned>>(0),
                        veces_borrar = std::make_shared<std::atomic<unsigned>>(0)](std::string_view p) {
            if (p == borrar_en && ++*veces_borrar == borrar_vez) ::unlink(borrar.c_str());
            if (p != morir_en || ++*veces != morir_vez) return;
            if (vaciar_carpeta) {
                const int fd = ::open(destino.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0 || ::fsync(fd) != 0) ::_exit(5);
                ::close(fd);
            }
            ::kill(::getpid(), SIGKILL);
        };
    }
    bajar::ColaBajadas cola(std::move(entorno));
    bajar::cargar_pendientes(cola, app);
    const auto cargadas = bajar::bajada_estado(cola);
    if (cargadas.empty()) {
        std::vector<FicheroBajada> ficheros;
        for (std::size_t i = 4; i < args.size(); ++i) {
            const std::string& par = args[i];
            const auto igual = par.find('=');
            ficheros.push_back({par.substr(0, igual), par.substr(igual + 1), 0, 0});
        }
        ultimo_destino().recordar(destino, std::chrono::steady_clock::now());
        bool creada = false;
        auto crear = [&] {
            if (sin_sitio && !sin_sitio_al_colocar()) return;
            const auto id = bajar::bajada_crear(cola, app, destino, servidor, token, 0);
            creada = id && bajar::bajada_anadir(cola, *id, ficheros, {}) && bajar::bajada_iniciar(cola, app, *id, politica);
        };
        // The workers start on threads of the thread that starts the download.
        std::thread(crear).join();
        if (!creada) {
            std::fputs("no se pudo crear la bajada\n", stderr);
            return 3;
        }
    } else {
        for (const auto& r : cargadas) {
            if (r.estado == "interrumpida") (void)bajar::bajada_reanudar(cola, app, r.id, token, std::nullopt);
        }
    }
    for (;;) {
        bool en_marcha = false;
        bool todas_terminadas = true;
        std::vector<std::string> pausadas;
        for (const auto& r : bajar::bajada_estado(cola)) {
            const auto h = bajar::buscar_bajada(cola, r.id);
            en_marcha = en_marcha || r.estado == "activa" || (h && (*h)->trabajadores != 0);
            todas_terminadas = todas_terminadas && r.estado == "terminada";
            if (r.estado == "pausada") pausadas.push_back(r.id);
        }
        if (!en_marcha) {
            informar(informe, cola);
            std::error_code ec;
            const bool liberado =
                !liberar.empty() && !pausadas.empty() && std::filesystem::remove_all(liberar, ec) > 0 && !ec;
            if (liberado) {
                for (const auto& id : pausadas) (void)bajar::bajada_reanudar(cola, app, id, std::nullopt, std::nullopt);
                continue;
            }
            informar_avisos(informe, app);
            bajar::cerrar_cola(cola);
            app.runtime().detener();
            return todas_terminadas ? 0 : 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
