#pragma once
// What the signing tests share: the stand-in of the signing program installed where the search
// looks (a program folder named by ProgramW6432, the fixed roots moved into the test's folder), a
// real PKCS#12 certificate made with openssl, and a fake document server that is the configured one.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acciones/autofirma/firma.h"
#include "servidor/servidor_prueba.h"
#include "soporte/aplicacion_prueba.h"
#include "soporte/entorno.h"

namespace quendra::pruebas {

inline constexpr const char* kTokenFirma = "t-ana";
inline constexpr const char* kClaveCertificado = "clave \"de\" prueba";
inline constexpr const char* kAliasCertificado = "Ana Firma Prueba";

// Runs a tool the tests use to make their keys and files (openssl, osslsigncode); fails the test on error.
void correr(const std::string& programa, std::vector<std::string> argumentos);

// Makes a PKCS#12 file holding a self-signed certificate and its key under `alias`.
void crear_certificado(const std::filesystem::path& p12, const std::string& clave, const std::string& alias);

// One run of the stand-in as it logged it: its working folder and its arguments.
struct RunSustituto {
    std::string carpeta;
    std::vector<std::string> argumentos;
};

class ConFirma : public ConEntornoAislado {
protected:
    ConFirma();
    ~ConFirma() override;

    // Copies the stand-in to `carpeta`/AutoFirmaCommandLine.exe; answers its path.
    std::filesystem::path instalar_sustituto(const std::filesystem::path& carpeta) const;
    void control(const std::string& modo) const;
    std::vector<RunSustituto> runs() const;

    ParamsFirma parametros(const std::string& id, const std::string& clave, bool automatica = false) const;
    // Runs the signing request and waits for its one answer.
    std::expected<ResultadoFirma, std::string> firmar(const ParamsFirma& p);
    std::filesystem::path carpeta_firma(const std::string& id) const;

    std::filesystem::path programas() const { return entorno.raiz() / "programas"; }
    std::filesystem::path programa() const { return programas() / "AutoFirma" / "AutoFirma" / "AutoFirmaCommandLine.exe"; }

    ServidorPrueba servidor{OpcionesServidor{.direccion = "127.0.0.2"}};
    std::vector<std::filesystem::path> raices_previas;
    AplicacionPrueba app{entorno.config() / "com.quendra.desktop"};
};

}  // namespace quendra::pruebas
