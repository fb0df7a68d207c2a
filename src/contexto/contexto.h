#pragma once
// The build-time context: everything the application knows about itself before it runs (identity,
// plugin settings, package information, local pages, icons, permission manifests and the resolved
// permission table), gathered once at start into one record that is only read afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "contexto/paginas.h"
#include "contexto/permisos.h"

namespace quendra {

struct VersionSemantica {
    std::uint64_t mayor = 0;
    std::uint64_t menor = 0;
    std::uint64_t parche = 0;
    std::string previa;        // pre-release, empty when none
    std::string compilacion;   // build metadata, empty when none
};

std::expected<VersionSemantica, std::string> analizar_version(std::string_view texto);

struct Identidad {
    std::string nombre_producto;  // "Quendra Dazo"
    std::string ejecutable;       // "quendra-link"
    std::string version;          // "0.2.52"
    std::string identificador;    // "com.quendra.desktop"
};

struct InfoPaquete {
    std::string nombre;
    VersionSemantica version;
    std::vector<std::string> autores;
    std::string descripcion;
    std::string nombre_paquete;
};

struct ConfigActualizador {
    std::vector<std::string> endpoints;  // https only
    std::string clave_publica;           // base64 of a minisign public-key file
    std::string modo_instalacion;        // "passive"
};

struct IconoIncrustado {
    std::string_view ruta;  // "icons/32x32.png"
    std::span<const unsigned char> png;
};

struct Contexto {
    Identidad identidad;
    std::string carpeta_paginas;
    std::optional<std::string> servidor_desarrollo;
    std::vector<std::string> iconos;       // the icon set as the build lists it
    std::vector<nlohmann::json> ventanas;  // windows declared by the build: none
    bool interfaz_global = true;           // the page interface in every page, local and remote
    nlohmann::json complementos;           // each plugin's settings under its name
    std::vector<std::string> esquemas_url;  // deep-link schemes: "quendra"
    ConfigActualizador actualizador;
    InfoPaquete paquete;
    AlmacenPaginas paginas;
    std::vector<IconoIncrustado> icono_ventana;  // PNG images of the default window icon, any size
    std::vector<Manifiesto> manifiestos;         // by name, the application's first
    TablaPermisos permisos;
};

// The build configuration's texts, as embedded (the real build) or as a test writes them.
struct FuentesContexto {
    std::string_view identidad;                  // identidad.json
    std::string_view comandos;                   // comandos.json
    std::vector<std::string_view> manifiestos;   // manifiestos/*.json (the shell's families)
    std::string_view concesiones;                // the grants composed by the build from capacidades/*.json
    AlmacenPaginas paginas;
    std::vector<IconoIncrustado> iconos;
};

std::expected<Contexto, std::string> construir_contexto(const FuentesContexto& fuentes);

// The context of this build, from the files embedded in it.
std::expected<Contexto, std::string> generar_contexto();

}  // namespace quendra
