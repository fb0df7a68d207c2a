// The configuration window: proposes a server address found by the native side, keeps asking for a
// while in case the server's web page offers one late, and hands the form to the native side.

const { invoke } = window.quendra;

// Shown when no suggestion arrives: the maker's own document service.
const ejemplo = 'https://docs.quendra.example/core';
const PERIODO_PRIMERO = 500;
const INTENTOS_PRIMERO = 12;
const PERIODO_TARDIO = 1500;
const MAX_TARDIOS = 80;

const formulario = document.getElementById('formulario');
const campo = document.getElementById('servidor');
const casilla = document.getElementById('autoinicio');
const lineaError = document.getElementById('error');
const boton = formulario.querySelector('button[type="submit"]');

let tocado = false;
let casillaTocada = false;
let intentos = 0;
let tardios = 0;

// Only the user's own edits fire "input" (and clicks "change"); the script's changes do not.
campo.addEventListener('input', () => {
  tocado = true;
});
casilla.addEventListener('change', () => {
  casillaTocada = true;
});

// A failed call counts as no answer.
function pedirSugerencia() {
  return invoke('sugerencia_configuracion_cmd').catch(() => null);
}

function servidorDe(respuesta) {
  const s = respuesta && respuesta.servidor;
  return typeof s === 'string' && s !== '' ? s : null;
}

// The field is filled only while the person has not typed in it: a suggestion that arrives late
// never replaces, nor mixes with, what they wrote.
function liberar(valor) {
  campo.readOnly = false;
  boton.disabled = false;
  if (tocado) return;
  campo.value = valor;
  campo.focus();
  campo.select();
}

function bloquear() {
  campo.value = '';
  campo.placeholder = 'Buscando el servidor...';
  campo.readOnly = true;
  boton.disabled = true;
}

function vigilarTarde() {
  tardios = 0;
  const temporizador = setInterval(() => {
    tardios += 1;
    if (tocado || tardios > MAX_TARDIOS) {
      clearInterval(temporizador);
      return;
    }
    pedirSugerencia().then((respuesta) => {
      const s = servidorDe(respuesta);
      if (s !== null && s !== campo.value && !tocado) campo.value = s;
    });
  }, PERIODO_TARDIO);
}

function vigilarPrimero() {
  intentos = 0;
  // Calls may overlap; once the field is freed, answers still on their way are no longer news
  // (and must not free it, or start the late watch, a second time).
  let terminado = false;
  const temporizador = setInterval(() => {
    intentos += 1;
    pedirSugerencia().then((respuesta) => {
      if (terminado) return;
      const s = servidorDe(respuesta);
      if (s !== null) {
        terminado = true;
        clearInterval(temporizador);
        liberar(s);
      } else if (intentos >= INTENTOS_PRIMERO) {
        terminado = true;
        clearInterval(temporizador);
        liberar(ejemplo);
        vigilarTarde();
      }
    });
  }, PERIODO_PRIMERO);
}

async function iniciar() {
  const respuesta = await pedirSugerencia();
  if (!casillaTocada) casilla.checked = respuesta ? respuesta.autoinicio === true : true;
  // The first answer can take a while; whatever the person typed meanwhile stays, editable, and
  // nothing more is proposed.
  if (tocado) return;
  const s = servidorDe(respuesta);
  if (s !== null) {
    liberar(s);
    return;
  }
  bloquear();
  vigilarPrimero();
}

formulario.addEventListener('submit', async (evento) => {
  evento.preventDefault();
  lineaError.classList.add('oculto');
  boton.disabled = true;
  try {
    await invoke('guardar_configuracion_cmd', {
      servidor: campo.value.trim(),
      autoinicio: casilla.checked,
    });
    // Saved: the native side opens the main window and closes this one.
  } catch (error) {
    lineaError.textContent = String(error);
    lineaError.classList.remove('oculto');
    boton.disabled = false;
  }
});

iniciar();
