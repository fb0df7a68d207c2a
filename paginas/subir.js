// The folder-upload window: draws the two phases of the uploads it is shared by from the native
// events and answers name conflicts. Sizing, placing and closing the window are the native side's business.

const { invoke, listen, emit } = window.quendra;

const aviso = document.getElementById('aviso');
const titulo = document.getElementById('avisoTitulo');
const porcentaje = document.getElementById('avisoPorcentaje');
const relleno = document.getElementById('barraRelleno');
const texto = document.getElementById('avisoTexto');
const dialogo = document.getElementById('dialogoConflicto');
const nombre = document.getElementById('dialogoNombre');
const aplicarATodos = document.getElementById('aplicarATodos');

let conflictoActualId = null;
const botones = [...document.querySelectorAll('.dialogoBotones button')];

// A new question takes clicks only once it has been shown this long with no click on its buttons:
// the next question comes up in the same place as soon as one is answered, and no later click of a
// double or triple click, however slow, may answer a question the person has not seen. A click that
// comes sooner is refused and starts the wait again. Not `disabled`: a disabled button hears no click.
const ESPERA_CLICS_MS = 500;
let temporizadorBotones = null;

function retenerBotones() {
  for (const boton of botones) boton.setAttribute('aria-disabled', 'true');
  clearTimeout(temporizadorBotones);
  temporizadorBotones = setTimeout(() => {
    for (const boton of botones) boton.removeAttribute('aria-disabled');
  }, ESPERA_CLICS_MS);
}

// Quotient first, then times 100, then rounded halves up: 29 of 200 gives 14.
function porcentajeDe(hechos, total) {
  return total > 0 ? Math.floor((hechos / total) * 100 + 0.5) : 0;
}

function redondear(x) {
  return Math.floor(x + 0.5);
}

function formatoBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${redondear(n / 1024)} KB`;
  // One decimal, halves up, with a point.
  const decimas = redondear((n / (1024 * 1024)) * 10);
  return `${Math.floor(decimas / 10)}.${decimas % 10} MB`;
}

function pinta(p, t) {
  relleno.style.width = `${p}%`;
  porcentaje.textContent = `${p} %`;
  texto.textContent = t;
}

function carga(evento) {
  return evento && evento.payload && typeof evento.payload === 'object' ? evento.payload : {};
}

function numero(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function cadena(v) {
  return typeof v === 'string' ? v : '';
}

function pintaElementos(c) {
  const hechos = numero(c.hechos);
  const total = numero(c.total);
  const actual = cadena(c.actual);
  aviso.classList.remove('completado', 'conErrores');
  titulo.textContent = 'Preparando carpeta';
  pinta(porcentajeDe(hechos, total), total > 0 ? `${hechos} de ${total} · ${actual}` : actual);
}

function pintaBytes(c) {
  const hechos = numero(c.hechos);
  const total = numero(c.total);
  const actual = cadena(c.actual);
  if (c.completado === true) {
    // The end comes whether or not every file went up; the native side says "Completado" only when
    // all did, and otherwise how many did not.
    const todo = actual === 'Completado';
    aviso.classList.toggle('completado', todo);
    aviso.classList.toggle('conErrores', !todo);
    if (todo) {
      titulo.textContent = 'Carpeta subida';
      pinta(100, `${formatoBytes(total)} subidos`);
    } else {
      titulo.textContent = 'Carpeta subida con errores';
      pinta(porcentajeDe(hechos, total), actual);
    }
    return;
  }
  aviso.classList.remove('completado', 'conErrores');
  titulo.textContent = 'Subiendo carpeta';
  const base = `${formatoBytes(hechos)} de ${formatoBytes(total)}`;
  pinta(porcentajeDe(hechos, total), actual !== '' ? `${base} · ${actual}` : base);
}

// Every upload of the window by the number its events carry: whether it is in its byte phase (its
// element events no longer count), its last event and whether that was its end.
const subidas = new Map();
// The upload drawn: it stays until it ends; then one still running takes its place, and when none
// is left the window's end is drawn (dibujaFinal).
let dibujada = null;

function dibuja(s) {
  if (s.ultimo.bytes) pintaBytes(s.ultimo.carga); else pintaElementos(s.ultimo.carga);
}

function contados(n, uno, varios) {
  return n === 1 ? `1 ${uno}` : `${n} ${varios}`;
}

// The ends "Sin subir: 2 ficheros", "Sin subir: 1 fichero y 1 carpeta"... of several uploads as one
// such line; a text of another form is kept as it came, after it.
function sinSubirJuntos(textos) {
  let ficheros = 0;
  let carpetas = 0;
  const otros = [];
  for (const t of textos) {
    const m = /^Sin subir: (?:(\d+) ficheros?)?(?: y )?(?:(\d+) carpetas?)?$/.exec(t);
    if (m && (m[1] !== undefined || m[2] !== undefined)) {
      ficheros += Number(m[1] ?? 0);
      carpetas += Number(m[2] ?? 0);
    } else {
      otros.push(t);
    }
  }
  const partes = [];
  if (ficheros > 0) partes.push(contados(ficheros, 'fichero', 'ficheros'));
  if (carpetas > 0) partes.push(contados(carpetas, 'carpeta', 'carpetas'));
  if (partes.length > 0) otros.unshift(`Sin subir: ${partes.join(' y ')}`);
  return otros.join(' · ');
}

// Every upload of the window has ended, `ultima` last. When any of them left something out, that
// is the window's last word, whichever ended last: the failures of all of them, and the share of
// their bytes that went up. Otherwise the last end is drawn as it came.
function dibujaFinal(ultima) {
  const todas = [...subidas.values()].filter((s) => s.terminada);
  const conErrores = todas.filter((s) => cadena(s.ultimo.carga.actual) !== 'Completado');
  if (conErrores.length === 0) {
    dibuja(ultima);
    return;
  }
  const hechos = todas.reduce((n, s) => n + numero(s.ultimo.carga.hechos), 0);
  const total = todas.reduce((n, s) => n + numero(s.ultimo.carga.total), 0);
  aviso.classList.remove('completado');
  aviso.classList.add('conErrores');
  titulo.textContent = 'Carpeta subida con errores';
  pinta(porcentajeDe(hechos, total), sinSubirJuntos(conErrores.map((s) => cadena(s.ultimo.carga.actual))));
}

function recibe(evento, bytes) {
  const c = carga(evento);
  const id = numero(c.subida);
  let s = subidas.get(id);
  if (s === undefined) {
    s = { enFaseBytes: false, ultimo: null, terminada: false };
    subidas.set(id, s);
  }
  if (!bytes && s.enFaseBytes) return;
  if (bytes) s.enFaseBytes = true;
  s.ultimo = { bytes, carga: c };
  s.terminada = bytes && c.completado === true;
  const actual = dibujada === null ? undefined : subidas.get(dibujada);
  if (dibujada !== id && actual !== undefined && !actual.terminada) return;
  dibujada = id;
  if (s.terminada) {
    for (const [otroId, otra] of subidas) {
      if (otroId !== id && !otra.terminada) {
        dibujada = otroId;
        dibuja(otra);
        return;
      }
    }
    dibujaFinal(s);
    return;
  }
  dibuja(s);
}

const escuchas = [];

escuchas.push(listen('progreso-elementos', (evento) => recibe(evento, false)));
escuchas.push(listen('progreso-bytes', (evento) => recibe(evento, true)));

// The native side puts one question at a time, and the next once this one is answered; the one
// shown may come again when this page starts listening, and keeps its box as the person left it.
escuchas.push(listen('conflicto-detectado', (evento) => {
  const c = carga(evento);
  const id = numero(c.id);
  if (id === conflictoActualId) return;
  conflictoActualId = id;
  nombre.textContent = cadena(c.nombre);
  aplicarATodos.checked = false;
  retenerBotones();
  dialogo.classList.remove('oculto');
}));

// A question put while this page was loading went nowhere, and the upload waits for its answer:
// once every listener is in place, the native side is told so and puts the open one again.
Promise.all(escuchas).then(() => emit('subir-lista', null)).catch(() => {});

for (const boton of botones) {
  boton.addEventListener('click', () => {
    if (conflictoActualId === null) return;
    if (boton.getAttribute('aria-disabled') === 'true') {
      retenerBotones();
      return;
    }
    const eleccion = { resolucion: boton.dataset.resolucion, aplicar_a_todos: aplicarATodos.checked };
    // The answer is not waited for: the dialog goes at once, and a failed call shows nothing.
    invoke('resolver_conflicto', { id: conflictoActualId, eleccion }).catch(() => {});
    dialogo.classList.add('oculto');
    conflictoActualId = null;
  });
}
