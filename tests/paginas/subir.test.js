// The folder-upload page: both phases drawn from the events, byte sizes and percentages, the
// conflict dialog and the answers it sends.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { emitirEvento, llamadas, prepararSuite } from './soporte/navegador.js';

function vista(pagina) {
  return pagina.evaluate(() => {
    const relleno = document.getElementById('barraRelleno');
    return {
      titulo: document.getElementById('avisoTitulo').textContent,
      porcentaje: document.getElementById('avisoPorcentaje').textContent,
      texto: document.getElementById('avisoTexto').textContent,
      ancho: relleno.style.width,
      color: getComputedStyle(relleno).backgroundColor,
      dialogo: getComputedStyle(document.getElementById('dialogoConflicto')).display !== 'none',
    };
  });
}

const AZUL = 'rgb(53, 128, 187)';
const VERDE = 'rgb(31, 122, 74)';
const ROJO = 'rgb(211, 47, 47)';

describe('página de subida de carpetas', () => {
  const suite = prepararSuite();

  async function abrir(esquema = 'light') {
    const pagina = await suite.abrir('subir.html', { esquema, respuestas: { resolver_conflicto: null } },
      (p) => p.setViewportSize({ width: 400, height: 290 }));
    await pagina.waitForFunction(() => document.readyState === 'complete');
    return pagina;
  }

  // A question takes clicks only half a second after it is shown: the page's clock is moved on that
  // far before a click, as a person takes that long to read it.
  const ESPERA_CLICS_MS = 500;
  const responder = async (p, resolucion) => {
    await p.clock.runFor(ESPERA_CLICS_MS);
    await p.click(`button[data-resolucion="${resolucion}"]`);
  };
  const elementos = (p, hechos, total, actual) => emitirEvento(p, 'progreso-elementos', { hechos, total, actual });
  const bytes = (p, hechos, total, actual, completado = false) =>
    emitirEvento(p, 'progreso-bytes', { hechos, total, actual, completado });

  it('starts empty, with the buttons and their resolutions, calls nothing and says once it listens', async () => {
    const p = await abrir();
    assert.deepEqual(await vista(p), {
      titulo: 'Subiendo carpeta', porcentaje: '', texto: 'Preparando...', ancho: '', color: AZUL, dialogo: false,
    });
    const botones = await p.$$eval('.dialogoBotones button', (bs) => bs.map((b) => [b.textContent, b.dataset.resolucion]));
    assert.deepEqual(botones, [
      ['Sobrescribir', 'sobrescribir'],
      ['Versionar', 'versionar'],
      ['Duplicar con otro nombre', 'duplicar'],
      ['Omitir este fichero', 'omitir'],
    ]);
    assert.equal(await p.title(), 'Quendra Dazo - Subiendo carpeta');
    assert.deepEqual(await llamadas(p), []);
    // A question put before the page listened is put again once it says so.
    await p.waitForFunction(() => window.__quendra.emitidos.length > 0);
    assert.deepEqual(await p.evaluate(() => window.__quendra.emitidos), [{ evento: 'subir-lista', carga: null }]);
  });

  it('draws phase 1, then phase 2, which phase 1 events no longer change, then the end', async () => {
    const p = await abrir();
    await elementos(p, 0, 0, 'Carpeta');
    assert.deepEqual(await vista(p), {
      titulo: 'Preparando carpeta', porcentaje: '0 %', texto: 'Carpeta', ancho: '0%', color: AZUL, dialogo: false,
    });
    await elementos(p, 3, 12, '<b>acta</b>.docx');
    let v = await vista(p);
    assert.deepEqual([v.porcentaje, v.texto, v.ancho], ['25 %', '3 de 12 · <b>acta</b>.docx', '25%']);
    assert.equal(await p.$$eval('main b', (b) => b.length), 0, 'payload text is plain text');

    await bytes(p, 0, 2516582, '');
    v = await vista(p);
    assert.deepEqual([v.titulo, v.porcentaje, v.texto], ['Subiendo carpeta', '0 %', '0 B de 2.4 MB']);
    await bytes(p, 524288, 2516582, 'acta.docx');
    v = await vista(p);
    assert.deepEqual([v.porcentaje, v.texto], ['21 %', '512 KB de 2.4 MB · acta.docx']);
    await elementos(p, 5, 12, 'otro');
    assert.deepEqual((await vista(p)).texto, '512 KB de 2.4 MB · acta.docx');

    await bytes(p, 2516582, 2516582, 'Completado', true);
    assert.deepEqual(await vista(p), {
      titulo: 'Carpeta subida', porcentaje: '100 %', texto: '2.4 MB subidos', ancho: '100%', color: VERDE, dialogo: false,
    });
  });

  it('formats byte sizes and rounds percentages after the quotient', async () => {
    const p = await abrir();
    const tamanos = [
      [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'],
      [1048576, '1.0 MB'], [1572864, '1.5 MB'], [5 * 1024 ** 3, '5120.0 MB'],
    ];
    for (const [n, texto] of tamanos) {
      await bytes(p, 0, 0, '', true);
      await bytes(p, n, n, 'Completado', true);
      assert.equal((await vista(p)).texto, `${texto} subidos`, String(n));
    }
    const porcentajes = [[1, 3, '33 %'], [2, 3, '67 %'], [29, 200, '14 %'], [1, 200, '1 %'], [0, 0, '0 %']];
    for (const [hechos, total, texto] of porcentajes) {
      await bytes(p, hechos, total, '');
      assert.equal((await vista(p)).porcentaje, texto, `${hechos}/${total}`);
    }
    await bytes(p, 0, 0, '');
    assert.equal((await vista(p)).texto, '0 B de 0 B');
  });

  it('a final event with files left out ends the upload without the look of one done', async () => {
    const p = await abrir();
    await bytes(p, 0, 6291456, '');
    await bytes(p, 2097152, 6291456, 'Sin subir: 2 ficheros', true);
    assert.deepEqual(await vista(p), {
      titulo: 'Carpeta subida con errores',
      porcentaje: '33 %',
      texto: 'Sin subir: 2 ficheros',
      ancho: '33%',
      color: ROJO,
      dialogo: false,
    });
  });

  it('a final event before any other shows the upload done', async () => {
    const p = await abrir();
    await bytes(p, 0, 0, 'Completado', true);
    assert.deepEqual(await vista(p), {
      titulo: 'Carpeta subida', porcentaje: '100 %', texto: '0 B subidos', ancho: '100%', color: VERDE, dialogo: false,
    });
  });

  it('asks a conflict, answers it once with the box, and a later question replaces the first', async () => {
    const p = await abrir();
    await emitirEvento(p, 'conflicto-detectado', { id: 0, nombre: '<i>informe</i>.pdf' });
    assert.equal((await vista(p)).dialogo, true);
    assert.equal(await p.textContent('#dialogoNombre'), '<i>informe</i>.pdf');
    await p.check('#aplicarATodos');
    await emitirEvento(p, 'conflicto-detectado', { id: 7, nombre: 'acta.docx' });
    assert.equal(await p.isChecked('#aplicarATodos'), false, 'a new question clears the box');
    assert.equal(await p.textContent('#dialogoNombre'), 'acta.docx');
    await p.check('#aplicarATodos');
    await responder(p, 'versionar');
    assert.equal((await vista(p)).dialogo, false);
    assert.deepEqual(await llamadas(p), [
      { nombre: 'resolver_conflicto', args: { id: 7, eleccion: { resolucion: 'versionar', aplicar_a_todos: true } } },
    ]);
    // The dialog is gone: a click on its (hidden) button sends nothing.
    await p.$eval('button[data-resolucion="omitir"]', (b) => b.click());
    assert.equal((await llamadas(p)).length, 1);
  });

  it('answers each resolution, the id 0 included, without waiting for the call', async () => {
    const p = await abrir();
    await p.evaluate(() => { window.__quendra.respuestas.resolver_conflicto = { pendiente: true }; });
    const resoluciones = ['sobrescribir', 'versionar', 'duplicar', 'omitir'];
    for (const [i, r] of resoluciones.entries()) {
      await emitirEvento(p, 'conflicto-detectado', { id: i, nombre: `f${i}` });
      await responder(p, r);
      assert.equal((await vista(p)).dialogo, false, r);
    }
    assert.deepEqual((await llamadas(p)).map((l) => l.args), resoluciones.map((r, i) => ({
      id: i, eleccion: { resolucion: r, aplicar_a_todos: false },
    })));
    await p.evaluate(() => window.__quendra.rechazar('resolver_conflicto', 'fallo'));
    assert.equal((await vista(p)).dialogo, false);
  });

  // Two uploads share the window: A asks, then B meets its own conflict, which the native side holds
  // back until A's is answered. The page draws A until it ends, then B, and the last end.
  it('answers the questions of two uploads in turn and draws each upload until it ends', async () => {
    const p = await abrir();
    const deSubida = (subida) => ({
      elementos: (hechos, total, actual) => emitirEvento(p, 'progreso-elementos', { hechos, total, actual, subida }),
      bytes: (hechos, total, actual, completado = false) =>
        emitirEvento(p, 'progreso-bytes', { hechos, total, actual, completado, subida }),
    });
    const a = deSubida(0);
    const b = deSubida(1);
    await a.elementos(1, 2, 'a.txt');
    await emitirEvento(p, 'conflicto-detectado', { id: 0, nombre: 'a.txt' });
    await b.elementos(0, 2, 'otra');
    let v = await vista(p);
    assert.deepEqual([v.titulo, v.texto, v.dialogo], ['Preparando carpeta', '1 de 2 · a.txt', true]);
    assert.equal(await p.textContent('#dialogoNombre'), 'a.txt');

    await responder(p, 'versionar');
    assert.equal((await vista(p)).dialogo, false);
    await emitirEvento(p, 'conflicto-detectado', { id: 1, nombre: 'b.txt' });
    assert.equal((await vista(p)).dialogo, true);
    assert.equal(await p.textContent('#dialogoNombre'), 'b.txt');
    await responder(p, 'sobrescribir');
    assert.deepEqual((await llamadas(p)).map((l) => [l.args.id, l.args.eleccion.resolucion]),
      [[0, 'versionar'], [1, 'sobrescribir']]);

    // B's progress waits while A is drawn; A's end gives way to B, still running.
    await a.bytes(0, 1, '');
    await b.bytes(0, 2048, 'b.txt');
    assert.equal((await vista(p)).texto, '0 B de 1 B');
    await a.bytes(1, 1, 'Completado', true);
    assert.deepEqual(await vista(p), {
      titulo: 'Subiendo carpeta', porcentaje: '0 %', texto: '0 B de 2 KB · b.txt', ancho: '0%', color: AZUL,
      dialogo: false,
    });
    await b.bytes(0, 2048, 'Sin subir: 1 fichero', true);
    v = await vista(p);
    assert.deepEqual([v.titulo, v.texto, v.color], ['Carpeta subida con errores', 'Sin subir: 1 fichero', ROJO]);
  });

  it('an upload that ends while another is drawn does not show its end, and a new one is drawn afresh',
    async () => {
      const p = await abrir();
      const bytesDe = (subida, hechos, total, actual, completado = false) =>
        emitirEvento(p, 'progreso-bytes', { hechos, total, actual, completado, subida });
      await bytesDe(4, 512, 1024, 'uno.txt');
      await bytesDe(5, 0, 10, '');
      await bytesDe(5, 10, 10, 'Completado', true);
      let v = await vista(p);
      assert.deepEqual([v.titulo, v.texto, v.color], ['Subiendo carpeta', '512 B de 1 KB · uno.txt', AZUL]);
      await bytesDe(4, 1024, 1024, 'Completado', true);
      v = await vista(p);
      assert.deepEqual([v.titulo, v.texto, v.color], ['Carpeta subida', '1 KB subidos', VERDE]);
      // An upload started in the window before it closes is drawn, in the colour of one running.
      await emitirEvento(p, 'progreso-elementos', { hechos: 0, total: 3, actual: 'nueva', subida: 6 });
      v = await vista(p);
      assert.deepEqual([v.titulo, v.texto, v.color], ['Preparando carpeta', '0 de 3 · nueva', AZUL]);
    });

  // The native side puts the next question, another upload's perhaps, the moment one is answered,
  // in the same place: the later clicks of a double or triple click land on it before the person can
  // see it, at whatever pace they come. Each case: the times of the later clicks, in ms after the
  // first, which answered the first question 15 ms before the next one came.
  const rafagas = [
    { nombre: 'double click', clics: [60] },
    { nombre: 'double click, slow', clics: [200] },
    { nombre: 'triple click', clics: [60, 120] },
    { nombre: 'triple click, 260 ms apart', clics: [260, 520] },
    { nombre: 'triple click, 300 ms apart', clics: [300, 600] },
    { nombre: 'four clicks, 200 ms apart', clics: [200, 400, 600] },
    { nombre: 'three clicks, 450 ms apart', clics: [450, 900] },
  ];
  for (const rafaga of rafagas) {
    it(`a question just shown takes no click until half a second passes without one: ${rafaga.nombre}`,
      async () => {
        const p = await abrir();
        await emitirEvento(p, 'conflicto-detectado', { id: 0, nombre: 'a.txt' });
        const retenidos = () => p.$$eval('.dialogoBotones button', (bs) => bs.map((b) => b.ariaDisabled === 'true'));
        assert.deepEqual(await retenidos(), [true, true, true, true]);
        await p.clock.runFor(ESPERA_CLICS_MS - 1);
        assert.deepEqual(await retenidos(), [true, true, true, true]);
        await p.clock.runFor(1);
        assert.deepEqual(await retenidos(), [false, false, false, false]);
        const caja = await p.locator('button[data-resolucion="sobrescribir"]').boundingBox();
        const x = caja.x + caja.width / 2;
        const y = caja.y + caja.height / 2;
        await p.mouse.click(x, y);
        await p.clock.runFor(15);
        await emitirEvento(p, 'conflicto-detectado', { id: 1, nombre: 'b.txt' });
        let pasado = 15;
        for (const t of rafaga.clics) {
          await p.clock.runFor(t - pasado);
          pasado = t;
          await p.mouse.click(x, y);
        }
        assert.deepEqual((await llamadas(p)).map((l) => [l.args.id, l.args.eleccion.resolucion]),
          [[0, 'sobrescribir']]);
        let v = await vista(p);
        assert.equal(v.dialogo, true);
        assert.equal(await p.textContent('#dialogoNombre'), 'b.txt');
        // Once read, the question is answered as any other.
        await p.clock.runFor(ESPERA_CLICS_MS);
        await p.mouse.click(x, y);
        assert.deepEqual((await llamadas(p)).map((l) => [l.args.id, l.args.eleccion.resolucion]),
          [[0, 'sobrescribir'], [1, 'sobrescribir']]);
        v = await vista(p);
        assert.equal(v.dialogo, false);
      });
  }

  // An upload ends with files left out while another runs: the window draws the running one, and
  // when the last one ends, it says what every upload left out, whichever ended last. Each upload:
  // [number, bytes up, byte total, end text]; all start, then end in this order.
  const finalesDeVarias = [
    {
      nombre: 'one with failures, the last one whole',
      finales: [[0, 512, 2048, 'Sin subir: 2 ficheros'], [1, 1024, 1024, 'Completado']],
      texto: 'Sin subir: 2 ficheros', porcentaje: '50 %',
    },
    {
      nombre: 'two with failures',
      finales: [
        [0, 0, 1024, 'Sin subir: 1 fichero y 1 carpeta'], [1, 1024, 2048, 'Sin subir: 2 ficheros'],
        [2, 1024, 1024, 'Completado'],
      ],
      texto: 'Sin subir: 3 ficheros y 1 carpeta', porcentaje: '50 %',
    },
    {
      nombre: 'a folder alone, and a text of another form',
      finales: [[0, 0, 0, 'Sin subir: 1 carpeta'], [1, 0, 10, 'Sin subir: algo'], [2, 10, 10, 'Completado']],
      texto: 'Sin subir: 1 carpeta · Sin subir: algo', porcentaje: '50 %',
    },
  ];
  for (const caso of finalesDeVarias) {
    it(`the window's last end shows every upload's failures, never a later plain "Carpeta subida": ${caso.nombre}`,
      async () => {
        const p = await abrir();
        for (const [subida, , total] of caso.finales) {
          await emitirEvento(p, 'progreso-bytes', { hechos: 0, total, actual: '', completado: false, subida });
        }
        for (const [subida, hechos, total, actual] of caso.finales) {
          await emitirEvento(p, 'progreso-bytes', { hechos, total, actual, completado: true, subida });
          if (subida === 0) assert.equal((await vista(p)).titulo, 'Subiendo carpeta', 'the next one running is drawn');
        }
        const v = await vista(p);
        assert.deepEqual([v.titulo, v.texto, v.porcentaje, v.color],
          ['Carpeta subida con errores', caso.texto, caso.porcentaje, ROJO]);
      });
  }

  it('the question shown, put again as the page starts listening, keeps its box', async () => {
    const p = await abrir();
    await emitirEvento(p, 'conflicto-detectado', { id: 3, nombre: 'acta.docx' });
    await p.check('#aplicarATodos');
    await emitirEvento(p, 'conflicto-detectado', { id: 3, nombre: 'acta.docx' });
    assert.equal(await p.isChecked('#aplicarATodos'), true);
    await responder(p, 'omitir');
    assert.deepEqual(await llamadas(p), [
      { nombre: 'resolver_conflicto', args: { id: 3, eleccion: { resolucion: 'omitir', aplicar_a_todos: true } } },
    ]);
  });

  it('follows a dark colour scheme', async () => {
    const p = await abrir('dark');
    const colores = await p.evaluate(() => ({
      fondo: getComputedStyle(document.body).backgroundColor,
      titulo: getComputedStyle(document.getElementById('avisoTitulo')).color,
      boton: getComputedStyle(document.querySelector('.dialogoBotones button')).backgroundColor,
      omitir: getComputedStyle(document.querySelector('.dialogoOmitir')).color,
    }));
    assert.deepEqual(colores, {
      fondo: 'rgb(24, 29, 34)', titulo: 'rgb(230, 233, 236)', boton: 'rgb(18, 22, 26)', omitir: 'rgb(211, 47, 47)',
    });
  });
});
