#pragma once
// The window side of folder upload, the file chooser and the clipboard list: the folder and file
// pickers (non-modal, answered on the main thread), the small progress window "subir" at the bottom
// right, the clipboard's file list, and the pages' file scope.

#include <memory>
#include <string_view>

#include "acciones/subir/ambito.h"
#include "acciones/subir/estado.h"
#include "acciones/subir/ventana.h"
#include "shell/shell.h"

namespace quendra {

inline constexpr std::string_view kVentanaSubir = "subir";

// The steps on `shell`. A close of the progress window asked for by the user answers its open
// questions "omitir" (`estado`, when given). `ambito` receives the paths handed to pages.
std::shared_ptr<PasosVentanaSubir> crear_pasos_subir(shell::Shell& shell, EstadoSubir* estado,
                                                     std::shared_ptr<AmbitoFicheros> ambito);

}  // namespace quendra
