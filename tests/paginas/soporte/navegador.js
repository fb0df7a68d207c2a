// Browser-test support for the local pages: the pages folder served over loopback, the system's
// Chromium driven headless, and a stand-in for the shell's page interface `window.quendra`,
// injected before the page's own scripts, that records every call and answers as the test says.

import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, afterEach, before } from 'node:test';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const { chromium } = await import('playwright-core').catch(() => {
  throw new Error('falta playwright-core: scripts/instalar-dependencias lo instala (npm ci en tests/paginas)');
});

const aqui = path.dirname(fileURLToPath(import.meta.url));
export const carpetaPaginas = path.resolve(aqui, '../../../paginas');

const tipos = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves the pages folder on 127.0.0.1 (a free port); answers 404 outside it.
export async function servirPaginas() {
  const servidor = createServer(async (peticion, respuesta) => {
    try {
      const ruta = decodeURIComponent(new URL(peticion.url, 'http://x').pathname);
      const fichero = path.resolve(carpetaPaginas, '.' + ruta);
      if (!fichero.startsWith(carpetaPaginas + path.sep)) throw new Error('fuera');
      const cuerpo = await readFile(fichero);
      respuesta.writeHead(200, {
        'Content-Type': tipos[path.extname(fichero)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      respuesta.end(cuerpo);
    } catch {
      respuesta.writeHead(404);
      respuesta.end();
    }
  });
  await new Promise((listo) => servidor.listen(0, '127.0.0.1', listo));
  const { port } = servidor.address();
  return {
    url: (pagina) => `http://127.0.0.1:${port}/${pagina}`,
    cerrar: () => new Promise((listo) => servidor.close(listo)),
  };
}

// Debian's Chromium, headless, quiet. Each launch gets a fresh temporary profile of its own (the
// driver makes one and removes it); the sandbox stays on unless we run as root, where it cannot.
export async function abrirNavegador() {
  const ejecutable = process.env.QUENDRA_CHROMIUM || '/usr/bin/chromium';
  if (!existsSync(ejecutable)) {
    throw new Error(`no está ${ejecutable}: scripts/instalar-dependencias instala chromium`);
  }
  return chromium.launch({
    executablePath: ejecutable,
    headless: true,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// The stand-in page interface. `respuestas` maps a command name to what it answers, as a value or
// as { falla: texto } to reject with that text, or { pendiente: true } to keep the promise waiting
// until the test calls window.__quendra.resolver(nombre, valor) or window.__quendra.rechazar(nombre, texto);
// `retraso` delays every answer by that many milliseconds of the page's clock. The test may change
// both later through window.__quendra.
function interfazSimulada({ respuestas, retraso }) {
  const estado = {
    respuestas,
    retraso,
    llamadas: [],
    pendientes: [],
    resolver(nombre, valor) {
      for (const p of estado.pendientes.filter((p) => p.nombre === nombre)) p.resolver(valor);
      estado.pendientes = estado.pendientes.filter((p) => p.nombre !== nombre);
    },
    rechazar(nombre, texto) {
      for (const p of estado.pendientes.filter((p) => p.nombre === nombre)) p.rechazar(texto);
      estado.pendientes = estado.pendientes.filter((p) => p.nombre !== nombre);
    },
  };
  function invoke(nombre, args) {
    estado.llamadas.push({ nombre, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    const r = Object.prototype.hasOwnProperty.call(estado.respuestas, nombre)
      ? estado.respuestas[nombre]
      : { falla: `sin respuesta para ${nombre}` };
    return new Promise((resolver, rechazar) => {
      if (r && r.pendiente) {
        estado.pendientes.push({ nombre, resolver, rechazar });
        return;
      }
      const responder = () => (r && r.falla !== undefined ? rechazar(r.falla) : resolver(r));
      if (estado.retraso > 0) setTimeout(responder, estado.retraso);
      else responder();
    });
  }
  // Listeners as the shell's bridge keeps them: each gets a frozen {event, id, payload}, and the
  // test delivers events with window.__quendra.emitir(evento, carga).
  const oyentes = new Map();
  let siguienteOyente = 1;
  estado.emitir = (evento, carga) => {
    for (const [id, manejador] of oyentes.get(evento) ?? []) {
      manejador(Object.freeze({ event: evento, id, payload: JSON.parse(JSON.stringify(carga ?? null)) }));
    }
  };
  const listen = (evento, manejador) => {
    const id = siguienteOyente++;
    if (!oyentes.has(evento)) oyentes.set(evento, new Map());
    oyentes.get(evento).set(id, manejador);
    return Promise.resolve(() => {
      oyentes.get(evento)?.delete(id);
      return Promise.resolve();
    });
  };
  // Events the page sends, in order: {evento, carga}.
  estado.emitidos = [];
  const emit = (evento, carga) => {
    estado.emitidos.push({ evento, carga: JSON.parse(JSON.stringify(carga ?? null)) });
    return Promise.resolve();
  };
  Object.defineProperty(window, 'quendra', {
    value: Object.freeze({ invoke, listen, emit }),
    writable: false,
    configurable: false,
  });
  window.__quendra = estado;
}

// When every page starts; its clock stands still there until the test moves it.
const INICIO = new Date('2025-01-01T00:00:00Z');

// A fresh page with the stand-in interface and the page clock under the test's control. An
// installed clock keeps flowing in real time, so timers would fire on their own at the machine's
// pace; pausing it before the page loads leaves `clock.runFor`/`clock.fastForward` as the only
// way time passes. Install comes an hour early because pausing never moves the clock backwards,
// and real time runs on between the two calls.
export async function nuevaPagina(navegador, { respuestas = {}, retraso = 0, esquema = 'light' } = {}) {
  const contexto = await navegador.newContext({ colorScheme: esquema, viewport: { width: 380, height: 400 } });
  const pagina = await contexto.newPage();
  await pagina.clock.install({ time: new Date(INICIO.getTime() - 3600 * 1000) });
  await pagina.clock.pauseAt(INICIO);
  await pagina.addInitScript(interfazSimulada, { respuestas, retraso });
  const errores = [];
  pagina.on('pageerror', (e) => errores.push(e));
  return { pagina, contexto, errores };
}

// The calls the page made, in order.
export function llamadas(pagina, nombre) {
  return pagina.evaluate((n) => window.__quendra.llamadas.filter((l) => !n || l.nombre === n), nombre ?? null);
}

export function cambiarRespuesta(pagina, nombre, valor) {
  return pagina.evaluate(([n, v]) => {
    window.__quendra.respuestas[n] = v;
  }, [nombre, valor]);
}

// Delivers a native event to the page's listeners.
export function emitirEvento(pagina, evento, carga) {
  return pagina.evaluate(([e, c]) => window.__quendra.emitir(e, c), [evento, carga]);
}

// What every page suite sets up: one static server and one browser for the suite, a fresh page per
// test, and no error thrown by a page let pass. Call it inside `describe`; `abrir(ruta, opciones,
// antes)` opens one of the local pages in a fresh page (`antes` runs on it before it loads).
export function prepararSuite() {
  const suite = { servidor: null, navegador: null, abierta: null };
  before(async () => {
    suite.servidor = await servirPaginas();
    suite.navegador = await abrirNavegador();
  });
  after(async () => {
    await suite.navegador?.close();
    await suite.servidor?.cerrar();
  });
  afterEach(async () => {
    if (!suite.abierta) return;
    assert.deepEqual(suite.abierta.errores.map(String), [], 'errors thrown by the page');
    await suite.abierta.contexto.close();
    suite.abierta = null;
  });
  suite.abrir = async (ruta, opciones, antes) => {
    suite.abierta = await nuevaPagina(suite.navegador, opciones);
    if (antes) await antes(suite.abierta.pagina);
    await suite.abierta.pagina.goto(suite.servidor.url(ruta));
    // Loading took real time; a clock that stands still did not count it.
    assert.equal(await suite.abierta.pagina.evaluate(() => Date.now()), INICIO.getTime(), 'the page clock is paused');
    return suite.abierta.pagina;
  };
  return suite;
}
