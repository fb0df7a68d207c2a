#!/bin/sh
# Stand-in of the signing program's command-line tool, for tests: it speaks the three command lines
# the application uses, with a real PKCS#12 certificate and openssl. It logs its working folder and
# each argument (one "arg=" line each, a "--" line after each run) to "registro.txt" beside itself.
# The file "control" beside itself, when present, picks a behaviour:
#   fichero-y-error  sign, then exit 1          sin-fichero  write nothing, print two lines, exit 0
#   mudo             write nothing, exit 3      salto        write nothing, print "\nsegunda", exit 0
#   eco-clave        write nothing, print a line that quotes the password, exit 1
#   vacio            create the signed file empty, print a line, exit 0
#   vacio-y-error    create the signed file empty, print a line, exit 1
#   muerto           write half a signed file, then die by SIGKILL
#   gui-ninguno      the window is closed without signing
#   gui-otro         the window saves "Copia_SIGNED.bin" instead of the usual name
#   gui-ambos        the usual name and "otro_signed.bin"
#   gui-espera       the window stays open until a line arrives on its own fifo "espera.<pid>" beside
#                    itself
#   gui-vacio        the window saves the usual name empty
#   gui-muerto       the window writes half the usual name, then dies by SIGKILL
#   gui-medio-espera the window writes half the usual name, then waits as gui-espera
aqui=$(dirname "$0")
{
  printf 'dir=%s\n' "$PWD"
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf -- '--\n'
} >> "$aqui/registro.txt"
control=$(cat "$aqui/control" 2>/dev/null)

firmar() {  # firmar DOC SALIDA RUTA CLAVE
  pem="$aqui/firmante.$$.pem"
  if ! openssl pkcs12 -in "$3" -passin "pass:$4" -nodes -out "$pem" 2>/dev/null; then
    rm -f "$pem"
    echo "No se pudo abrir el almacen de claves"
    return 2
  fi
  openssl cms -sign -binary -nodetach -in "$1" -signer "$pem" -outform DER -out "$2" 2>/dev/null
  r=$?
  rm -f "$pem"
  return $r
}

case "$1" in
listaliases)
  ruta=${3#pkcs12:}
  if ! datos=$(openssl pkcs12 -in "$ruta" -passin "pass:$5" -nokeys 2>/dev/null); then
    echo "Error: la contraseña no abre el almacen" >&2
    exit 1
  fi
  alias=$(printf '%s\n' "$datos" | sed -n 's/^ *friendlyName: //p' | head -n 1)
  # Blank lines and carriage returns first, as a real listing may have.
  printf '\n   \r\n  %s  \r\nsegundo\n' "$alias"
  ;;
sign)
  if [ "$2" = "-gui" ]; then
    doc=$4
    base=${doc%.*}
    ext=${doc##*.}
    case "$control" in
      gui-ninguno) ;;
      gui-espera)
        mkfifo "$aqui/espera.$$.tmp" && mv "$aqui/espera.$$.tmp" "$aqui/espera.$$"
        read linea < "$aqui/espera.$$"
        cp "$doc" "${base}_signed.${ext}" ;;
      gui-medio-espera)
        printf 'medio' > "${base}_signed.${ext}"
        mkfifo "$aqui/espera.$$.tmp" && mv "$aqui/espera.$$.tmp" "$aqui/espera.$$"
        read linea < "$aqui/espera.$$"
        cp "$doc" "${base}_signed.${ext}" ;;
      gui-vacio) : > "${base}_signed.${ext}" ;;
      gui-muerto) printf 'medio' > "${base}_signed.${ext}"; kill -9 $$ ;;
      gui-otro) cp "$doc" "$(dirname "$doc")/Copia_SIGNED.bin" ;;
      gui-ambos) cp "$doc" "${base}_signed.${ext}"; cp "$doc" "$(dirname "$doc")/otro_signed.bin" ;;
      *) printf 'firmado:' > "${base}_signed.${ext}"; cat "$doc" >> "${base}_signed.${ext}" ;;
    esac
    exit 0
  fi
  doc=$3 salida=$5 ruta=${9#pkcs12:} clave=${11}
  case "$control" in
    sin-fichero) printf 'Firma rechazada por el almacen  \r\nDetalle\n'; exit 0 ;;
    mudo) exit 3 ;;
    salto) printf '\nsegunda\n'; exit 0 ;;
    eco-clave) printf 'La clave %s no abre el almacen\n' "$clave"; exit 1 ;;
    vacio) : > "$salida"; echo "Firma terminada"; exit 0 ;;
    vacio-y-error) : > "$salida"; echo "Error al firmar"; exit 1 ;;
    muerto) printf 'medio' > "$salida"; echo "Firmando"; kill -9 $$ ;;
  esac
  firmar "$doc" "$salida" "$ruta" "$clave" || exit $?
  if [ "$control" = "fichero-y-error" ]; then echo "aviso tras firmar"; exit 1; fi
  ;;
*)
  echo "orden desconocida: $1" >&2
  exit 9
  ;;
esac
