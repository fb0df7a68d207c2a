# Build options, build-time values and the one target that carries the compiler settings.

option(QUENDRA_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUENDRA_WERROR "Treat warnings as errors (CI turns it on)" OFF)
option(QUENDRA_PRUEBAS "Build the tests" ON)
option(QUENDRA_UNIDAD "Compile each library below the shell as one unit" ON)
# A tree that runs only the tests needing no display (`ctest -LE pantalla`, as the sanitizer tree
# does) turns this off: it then builds only the test programs it runs and what they link, not the
# display tests, the benchmarks, or the application's own executable.
option(QUENDRA_PRUEBAS_PANTALLA "Build the tests that need a display, the benchmarks and the executable" ON)
# A tree whose twin built with the sanitizers runs the tests that need no display (scripts/probar's
# normal tree in CI) turns this off: of those it then builds and runs only the ones that measure
# memory or sizes the sanitizers distort (label "medida"), those of the real external tools
# (label "externo"), and those whose whole table is too slow under the sanitizers (label
# "optimizado": the sanitizer tree runs a part of it), so that each test runs in the tree that
# checks it best.
option(QUENDRA_PRUEBAS_SIN_PANTALLA "Build the tests that need no display" ON)

# Build-time identity. The maker's domain is fixed at packaging time; until then the example domain.
set(QUENDRA_DOMINIO "quendra.example" CACHE STRING "Maker's domain: pages on https://*.<domain>/ may call commands")
set(QUENDRA_ORIGEN_DESARROLLO "http://localhost:3000/*" CACHE STRING
    "URL pattern of the development origin that may call commands")
# Update manifest of the maker's document site (the application's own update flow replaces it by the
# configured server's manifest) and the minisign public key that every update package must verify
# against (base64 of the two-line public-key file). The default key is the development key; packagers
# set their own, whose secret half never enters this tree.
set(QUENDRA_ACTUALIZACION_URL "https://docs.${QUENDRA_DOMINIO}/descargas/latest.json" CACHE STRING
    "Update endpoint (https only)")
set(QUENDRA_ACTUALIZACION_CLAVE
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUQ2QkUyNTFCNEVCMTBGQQpSV1Q2RU91MFVlSnI3WHVNc3RYNE1lVUdGODZJaU5mZjNKaGRPZjZwT1YvZDdYdTMxRml3NWJwUAo="
    CACHE STRING "Public key of the update packages (base64 of a minisign public-key file)")
if(NOT QUENDRA_ACTUALIZACION_URL MATCHES "^https://[^/]+/")
  message(FATAL_ERROR "QUENDRA_ACTUALIZACION_URL must be an https address: ${QUENDRA_ACTUALIZACION_URL}")
endif()
# Download base of the reading-tool packages: https on the maker's domain (itself or a sub-domain).
set(QUENDRA_HERRAMIENTAS_URL "https://docs.${QUENDRA_DOMINIO}/descargas/herramientas/" CACHE STRING
    "Download base of the reading-tool packages (https on the maker's domain)")
if(NOT QUENDRA_HERRAMIENTAS_URL MATCHES "^https://[^/]+/.*/$")
  message(FATAL_ERROR "QUENDRA_HERRAMIENTAS_URL must be an https address ending in /: ${QUENDRA_HERRAMIENTAS_URL}")
endif()
# Further build-time values join this list as their features land, each with its documented default.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_library(quendra_opciones INTERFACE)
target_compile_features(quendra_opciones INTERFACE cxx_std_23)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(quendra_opciones INTERFACE -Wall -Wextra -Wpedantic)
# The optimized build carries line tables, not full debugging information: backtraces and
# profiles need no more, and the full information was a quarter to a third of every optimized
# compile. (After the build type's flags, so it wins over their -g.)
target_compile_options(quendra_opciones INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
target_compile_definitions(quendra_opciones INTERFACE
  QT_NO_CONTEXTLESS_CONNECT QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS)
if(QUENDRA_WERROR)
  target_compile_options(quendra_opciones INTERFACE -Werror)
endif()
if(QUENDRA_SANITIZERS)
  target_compile_options(quendra_opciones INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(quendra_opciones INTERFACE -fsanitize=address,undefined)
  # Their reports need only line tables; the full debugging information was a seventh of every
  # compile of the tests in this tree.
  target_compile_options(quendra_opciones INTERFACE $<$<CONFIG:Debug>:-g1>)
endif()

# gold links the large test programs in about half the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" QUENDRA_ENLAZADOR_GOLD)
if(QUENDRA_ENLAZADOR_GOLD)
  # gold cannot write a static position-independent program: a target that is one says so with its
  # property QUENDRA_ESTATICO and keeps the default linker.
  target_link_options(quendra_opciones INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:QUENDRA_ESTATICO>>>:-fuse-ld=gold>)
endif()

find_package(Threads REQUIRED)
target_link_libraries(quendra_opciones INTERFACE Threads::Threads)
