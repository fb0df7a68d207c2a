// The open-documents page: the first reading of the list, repaints on every event, the status
// classes and their colours, texts shown as text.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { emitirEvento, llamadas, prepararSuite } from './soporte/navegador.js';

const LISTAR = 'listar_docs';
const EVENTO = 'docs-actualizados';

const doc = (nombre, estado, ruta = `/tmp/docs/${nombre}`, clave = '7') => ({ clave, nombre, ruta, estado });

function vista(pagina) {
  return pagina.evaluate(() => ({
    vacio: !document.getElementById('vacio').hidden && getComputedStyle(document.getElementById('vacio')).display !== 'none',
    items: [...document.querySelectorAll('#lista > li')].map((li) =>
      [...li.children].map((b) => ({ clase: b.className, texto: b.textContent, hijos: b.children.length })),
    ),
  }));
}

const item = (d, clase) => [
  { clase: 'nombre', texto: d.nombre, hijos: 0 },
  { clase: `estado ${clase}`, texto: d.estado, hijos: 0 },
  { clase: 'ruta', texto: d.ruta, hijos: 0 },
];

describe('página de documentos abiertos', () => {
  const suite = prepararSuite();

  async function abrir(opciones) {
    return suite.abrir('index.html', opciones);
  }

  it('tal como se carga: textos, lista vacía y una sola lectura sin argumentos', async () => {
    const pagina = await abrir({ respuestas: { [LISTAR]: { pendiente: true } } });
    assert.equal(await pagina.title(), 'Quendra Dazo');
    assert.equal(await pagina.getAttribute('html', 'lang'), 'es');
    // One script, a module script like every other local page's.
    assert.deepEqual(
      await pagina.evaluate(() => [...document.scripts].map((s) => [s.type, s.getAttribute('src')])),
      [['module', 'main.js']],
    );
    assert.deepEqual(
      await pagina.evaluate(() => ({
        h1: document.querySelector('header h1').textContent,
        sub: document.querySelector('header .sub').textContent,
        vacio: document.getElementById('vacio').innerText,
      })),
      {
        h1: 'Quendra Dazo',
        sub: 'Documentos abiertos desde la web — los cambios se suben solos al guardar.',
        vacio: 'Ningún documento abierto todavía.\nAbre un documento desde Quendra web y aparecerá aquí.',
      },
    );
    assert.deepEqual(await vista(pagina), { vacio: true, items: [] });
    assert.deepEqual(await llamadas(pagina), [{ nombre: LISTAR, args: null }]);
  });

  it('pinta la respuesta en su orden y oculta el aviso de lista vacía', async () => {
    const docs = [doc('acta.docx', 'Abierto'), doc('acta.docx', 'Sincronizado (09:05:07 UTC)', '/tmp/docs/otra')];
    const pagina = await abrir({ respuestas: { [LISTAR]: docs } });
    assert.deepEqual(await vista(pagina), { vacio: false, items: [item(docs[0], 'abierto'), item(docs[1], 'ok')] });
  });

  it('clase de cada texto de estado, la primera regla que casa', async () => {
    const casos = [
      ['Sincronizado (09:05:07 UTC)', 'ok'],
      ['Sincronizado', 'ok'],
      ['Sincronizado reintentando', 'ok'],
      ['Abierto', 'abierto'],
      ['Abierto (sin bloqueo: sin permiso de edición)', 'aviso'],
      ['Abierto (sin bloqueo', 'aviso'],
      ['Abierto ahora', 'error'],
      ['abierto', 'error'],
      ['Renovando el permiso, reintentando...', 'aviso'],
      ['Sin conexión, reintentando...', 'aviso'],
      ['Error del servidor (500 Internal Server Error), reintentando...', 'aviso'],
      ['Sin uso (liberado; se sube si cambia)', 'error'],
      ['Sin permiso de edición: los cambios NO se han subido', 'error'],
      ['El servidor respondió 404 Not Found', 'error'],
      ['', 'error'],
    ];
    const docs = casos.map(([estado], i) => doc(`d${i}`, estado));
    const pagina = await abrir({ respuestas: { [LISTAR]: docs } });
    const clases = (await vista(pagina)).items.map((it) => it[1].clase);
    assert.deepEqual(clases, casos.map(([, clase]) => `estado ${clase}`));
  });

  for (const [esquema, colores] of [
    ['light', { ok: 'rgb(33, 115, 70)', abierto: 'rgb(107, 114, 128)', aviso: 'rgb(180, 83, 9)', error: 'rgb(211, 47, 47)' }],
    ['dark', { ok: 'rgb(74, 222, 128)', abierto: 'rgb(139, 147, 158)', aviso: 'rgb(251, 191, 36)', error: 'rgb(248, 113, 113)' }],
  ]) {
    it(`colores de los estados con esquema ${esquema}`, async () => {
      const docs = [doc('a', 'Sincronizado (x)'), doc('b', 'Abierto'), doc('c', 'Sin conexión, reintentando...'), doc('d', 'x')];
      const pagina = await abrir({ respuestas: { [LISTAR]: docs }, esquema });
      const vistos = await pagina.evaluate(() =>
        [...document.querySelectorAll('#lista .estado')].map((e) => getComputedStyle(e).color),
      );
      assert.deepEqual(vistos, [colores.ok, colores.abierto, colores.aviso, colores.error]);
    });
  }

  it('cada evento repinta la lista entera y lo último que llega manda', async () => {
    const pagina = await abrir({ respuestas: { [LISTAR]: { pendiente: true } } });
    const primero = [doc('a.txt', 'Abierto'), doc('b.txt', 'Sin conexión, reintentando...')];
    await emitirEvento(pagina, EVENTO, primero);
    assert.deepEqual(await vista(pagina), { vacio: false, items: [item(primero[0], 'abierto'), item(primero[1], 'aviso')] });

    const segundo = [doc('b.txt', 'Sincronizado (10:00:00 UTC)')];
    await emitirEvento(pagina, EVENTO, segundo);
    assert.deepEqual(await vista(pagina), { vacio: false, items: [item(segundo[0], 'ok')] });

    // The first reading answers late, after the events: it is what arrived last.
    const tardio = [doc('c.txt', 'El servidor respondió 404 Not Found', '')];
    await pagina.evaluate(([n, v]) => window.__quendra.resolver(n, v), [LISTAR, tardio]);
    assert.deepEqual(await vista(pagina), { vacio: false, items: [item(tardio[0], 'error')] });

    await emitirEvento(pagina, EVENTO, []);
    assert.deepEqual(await vista(pagina), { vacio: true, items: [] });
  });

  it('nombres y rutas con marcas se muestran tal cual', async () => {
    const d = doc('<b>negrita</b> & <img src=x onerror=alert(1)>.docx', 'Abierto', 'C:\\<i>docs</i>\\a.docx');
    const pagina = await abrir({ respuestas: { [LISTAR]: [d] } });
    assert.deepEqual(await vista(pagina), { vacio: false, items: [item(d, 'abierto')] });
    assert.equal(await pagina.locator('#lista b, #lista i, #lista img').count(), 0);
  });

  it('si listar_docs falla sigue vacía hasta el siguiente evento', async () => {
    const pagina = await abrir({ respuestas: { [LISTAR]: { falla: 'Command listar_docs not allowed by ACL' } } });
    assert.deepEqual(await vista(pagina), { vacio: true, items: [] });
    const d = doc('a.txt', 'Abierto');
    await emitirEvento(pagina, EVENTO, [d]);
    assert.deepEqual(await vista(pagina), { vacio: false, items: [item(d, 'abierto')] });
  });
});
