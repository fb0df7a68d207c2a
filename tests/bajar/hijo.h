#pragma once
// What the tests that kill a download's child process share: the child run to its end or to a step
// it is told, against a fake document server, and what its state file and destination hold then.

#include <openssl/sha.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registros/bajada_ficheros.h"
#include "registros/lector.h"
#include "servidor/servidor_prueba.h"
#include "soporte/entorno.h"
#include "soporte/programa.h"

namespace quendra::pruebas {

inline std::string sha256(const std::string& datos) {
    unsigned char h[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(datos.data()), datos.size(), h);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string r;
    for (const auto b : h) {
        r.push_back(kHex[b >> 4]);
        r.push_back(kHex[b & 15]);
    }
    return r;
}

inline std::string bytes_de(std::size_t n, std::mt19937& azar) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(azar());
    return s;
}

// Under the sanitizers, where every child starts and runs several times slower, the longest cases
// that hold for either mode run only with marks; the optimized tree runs them in both (label
// "optimizado"). The cases of one mode run in theirs everywhere.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnModoBasta = true;
#else
inline constexpr bool kUnModoBasta = false;
#endif
#define QUENDRA_UN_MODO_BASTA()                                                                      \
    do {                                                                                             \
        if (kUnModoBasta && !GetParam()) GTEST_SKIP() << "under the sanitizers with marks only";     \
    } while (false)

// Parameter: whether partial files carry their mark (else each rename is put on record first).
class Muerte : public ConEntornoAislado, public ::testing::WithParamInterface<bool> {
protected:
    Muerte() {
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            entorno.poner(v, std::nullopt);
        }
        servidor.anadir_usuario("ana", "tok");
    }

    // Starts the child and waits for its end: killed by the server's hook or at a step it was told
    // (`opciones`), or finished. Answers the wait status.
    int correr(const std::filesystem::path& app_dir, const std::filesystem::path& destino,
               const std::vector<std::string>& pares, const std::vector<std::string>& opciones = {}) {
        std::vector<std::string> args{app_dir.string(), destino.string(), servidor.base(), "tok"};
        args.insert(args.begin(), opciones.begin(), opciones.end());
        // A resume trusts only what a flush put on the disk: with these small transfers, a flush of
        // every piece, so that a kill leaves something to resume from.
        args.insert(args.begin(), {"--asentar-cada", "65536"});
        if (!GetParam()) args.insert(args.begin(), "--sin-marcas");
        args.insert(args.end(), pares.begin(), pares.end());
        Programa p(entorno, std::string(QUENDRA_DIR_BINARIOS) + "/tests/bajar/proceso_bajada", args);
        EXPECT_GT(p.pid(), 0);
        hijo = p.pid();
        EXPECT_TRUE(p.esperar([&p] { return !p.vivo(); }, false)) << "el proceso no termino";
        hijo = -1;
        return p.estado().value_or(-1);
    }

    // The document `clave` is sent in small pieces, and the child is killed once the server has
    // handed over `umbral` bytes of such documents since `enviados` was last set to 0.
    void matar_al_umbral(const std::string& clave) {
        Ajuste a;
        a.trozo = 4096;
        a.tras_trozo = [this, anterior = std::make_shared<std::uint64_t>(0)](std::uint64_t hasta) {
            // Each answer reports its own running count; the round counts all of them.
            const std::uint64_t nuevo = hasta >= *anterior ? hasta - *anterior : hasta;
            *anterior = hasta;
            if (enviados.fetch_add(nuevo) + nuevo >= umbral) {
                const pid_t p = hijo.load();
                if (p > 0) ::kill(p, SIGKILL);
            }
        };
        servidor.ajustar("GET", "/api/documentos/" + clave, a);
    }

    ServidorPrueba servidor;
    std::atomic<pid_t> hijo{-1};
    std::atomic<std::uint64_t> enviados{0};
    std::atomic<std::uint64_t> umbral{UINT64_MAX};
};

// The results in the download's state file; empty when there is none.
inline std::string res_en(const std::filesystem::path& app_dir) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(app_dir / "bajadas", ec)) {
        if (!e.path().string().ends_with(".estado.json")) continue;
        if (const auto estado = leer_registro_de_texto<EstadoGuardado>(leer_fichero(e.path()))) return estado->res;
    }
    return {};
}

inline std::set<std::string> nombres_en(const std::filesystem::path& carpeta) {
    std::set<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(carpeta)) r.insert(e.path().filename().string());
    return r;
}

}  // namespace quendra::pruebas
