// The notice page: title and text as plain text, the document icon by extension, the logo otherwise.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { emitirEvento, llamadas, prepararSuite } from './soporte/navegador.js';

function vista(pagina) {
  return pagina.evaluate(() => {
    const doc = document.getElementById('avisoDoc');
    const svg = doc.querySelector('svg');
    const rotulo = svg?.querySelector('text');
    return {
      titulo: document.getElementById('avisoTitulo').textContent,
      texto: document.getElementById('avisoTexto').textContent,
      logo: getComputedStyle(document.getElementById('avisoIcono')).display !== 'none',
      doc: getComputedStyle(doc).display !== 'none',
      color: svg ? svg.querySelector('path').getAttribute('fill') : null,
      rotulo: rotulo ? rotulo.textContent : null,
      tamano: rotulo ? rotulo.getAttribute('font-size') : null,
    };
  });
}

describe('página de avisos', () => {
  const suite = prepararSuite();

  async function abrir(esquema = 'light') {
    const pagina = await suite.abrir('aviso.html', { esquema });
    await pagina.waitForFunction(() => document.readyState === 'complete');
    return pagina;
  }

  it('starts with the logo and the product title, and calls no command', async () => {
    const p = await abrir();
    assert.deepEqual(await vista(p), {
      titulo: 'Quendra Dazo', texto: '', logo: true, doc: false, color: null, rotulo: null, tamano: null,
    });
    assert.deepEqual(await llamadas(p), []);
  });

  it('draws the document icon from the extension', async () => {
    const p = await abrir();
    const casos = [
      ['pdf', '#e2574c', 'PDF', '9'],
      ['PDF', '#e2574c', 'PDF', '9'],
      ['docx', '#2b6cb0', 'DOCX', '8'],
      ['xlsx', '#1f7a4a', 'XLSX', '8'],
      ['jpeg', '#6a5acd', 'JPEG', '8'],
      ['7z', '#6b7280', '7Z', '9'],
      ['class', '#8392ab', 'CLAS', '8'],
      ['abc', '#8392ab', 'ABC', '9'],
    ];
    for (const [ext, color, rotulo, tamano] of casos) {
      await emitirEvento(p, 'aviso-texto', { titulo: 'Abriendo documento', texto: 'Informe', ext });
      const v = await vista(p);
      assert.deepEqual({ logo: v.logo, doc: v.doc, color: v.color, rotulo: v.rotulo, tamano: v.tamano },
        { logo: false, doc: true, color, rotulo, tamano }, ext);
    }
  });

  it('shows the logo for extensions that are not 1 to 5 ASCII letters or digits', async () => {
    const p = await abrir();
    for (const ext of ['', 'tar.gz', 'mpeg-4', 'backup', 'ñu', '<b>', null]) {
      // A document notice first, so that each case must take the icon away again.
      await emitirEvento(p, 'aviso-texto', { titulo: 'x', texto: 'y', ext: 'pdf' });
      await emitirEvento(p, 'aviso-texto', { titulo: 'x', texto: 'y', ext });
      const v = await vista(p);
      assert.deepEqual({ logo: v.logo, doc: v.doc }, { logo: true, doc: false }, String(ext));
    }
  });

  it('writes title and text as plain text, with the product title for an empty one', async () => {
    const p = await abrir();
    await emitirEvento(p, 'aviso-texto', { titulo: '<b>Hola</b> & adiós', texto: '<img src=x onerror=alert(1)>', ext: '' });
    let v = await vista(p);
    assert.equal(v.titulo, '<b>Hola</b> & adiós');
    assert.equal(v.texto, '<img src=x onerror=alert(1)>');
    assert.equal(await p.evaluate(() => document.querySelectorAll('main b, main img:not(#avisoIcono)').length), 0);

    await emitirEvento(p, 'aviso-texto', { titulo: '', texto: 'Sincronizado', ext: '' });
    v = await vista(p);
    assert.equal(v.titulo, 'Quendra Dazo');
    assert.equal(v.texto, 'Sincronizado');
    // Missing members read as empty.
    await emitirEvento(p, 'aviso-texto', {});
    v = await vista(p);
    assert.deepEqual([v.titulo, v.texto, v.logo], ['Quendra Dazo', '', true]);
  });

  it('cuts a long text to one line', async () => {
    const p = await abrir();
    await emitirEvento(p, 'aviso-texto', { titulo: 'T', texto: 'palabra '.repeat(80), ext: '' });
    const linea = await p.evaluate(() => {
      const t = document.getElementById('avisoTexto');
      const s = getComputedStyle(t);
      return { una: t.getBoundingClientRect().height < 2 * parseFloat(s.fontSize) * 1.5, elipsis: s.textOverflow };
    });
    assert.deepEqual(linea, { una: true, elipsis: 'ellipsis' });
  });

  it('follows the dark colour scheme', async () => {
    const p = await abrir('dark');
    const colores = await p.evaluate(() => ({
      fondo: getComputedStyle(document.body).backgroundColor,
      titulo: getComputedStyle(document.getElementById('avisoTitulo')).color,
    }));
    assert.deepEqual(colores, { fondo: 'rgb(24, 29, 34)', titulo: 'rgb(230, 233, 236)' });
  });
});
